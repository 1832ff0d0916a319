#!/usr/bin/env bash
# The bundle's Turtle parses, and it passes the LV2 schemas shipped with the LV2 headers.
# sord_validate reports "0 errors" for a file it cannot parse, hence serdi first.
set -euo pipefail
bundle=$1
schemas=${LV2_SCHEMA_DIR:-/usr/lib/lv2}

for ttl in "$bundle"/*.ttl; do
    serdi -q "$ttl" > /dev/null || { echo "FAIL: $ttl does not parse"; exit 1; }
done
report=$(sord_validate $(find "$schemas" -name '*.ttl' | sort) "$bundle"/*.ttl 2>&1)
echo "$report" | tail -n 20
echo "$report" | grep -q '^Found 0 errors' || { echo "FAIL: schema errors"; exit 1; }
grep -q 'inPlaceBroken' "$bundle"/*.ttl && { echo "FAIL: inPlaceBroken declared"; exit 1; }
echo "bundle ok"
