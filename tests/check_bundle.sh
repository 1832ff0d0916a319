#!/usr/bin/env bash
# The bundle's Turtle parses, and it passes the schemas of LV2's core and extensions, the port
# groups' among them (what a pg:group must point to): those that lv2-dev ships, through its
# lv2_validate, with the descriptions in tests/schemas/ of other vocabularies' terms the bundle
# uses, and nothing else, so that other vendors' bundles installed beside them cannot fail this
# check. sord_validate reports "0 errors" for a file it cannot parse, hence serdi first.
set -uo pipefail
bundle=$1
schemas=$(cd "$(dirname "$0")" && pwd)/schemas

failed=0
for ttl in "$schemas"/*.ttl "$bundle"/*.ttl; do
    serdi -q "$ttl" > /dev/null || { echo "FAIL: $ttl does not parse"; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1

status=0
report=$(lv2_validate "$schemas"/*.ttl "$bundle"/*.ttl 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^Found 0 errors' <<< "$report"; then
    echo "$report"
    echo "FAIL: the bundle does not pass the LV2 schemas (lv2_validate exit status $status)"
    exit 1
fi
tail -n 1 <<< "$report"
if grep -q 'inPlaceBroken' "$bundle"/*.ttl; then
    echo "FAIL: inPlaceBroken declared"
    exit 1
fi
echo "bundle ok"
