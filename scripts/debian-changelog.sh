#!/usr/bin/env bash
# CHANGELOG.md in Debian's changelog format, for the package's
# /usr/share/doc/halvory/changelog.gz: an entry for each release, a section
# "## X.Y.Z (YYYY-MM-DD)", dated that day, its lines rewrapped to fit 80 columns and its
# Markdown marks taken out. "## Unreleased" becomes VERSION's entry, UNRELEASED and dated EPOCH,
# when VERSION has no section of its own (a development version); when it has, those changes are
# in no entry, and a note says so. Sections of versions that were never released
# ("## 0.4 (..., not released)") are left out; any other heading is an error.
#
#   scripts/debian-changelog.sh VERSION MAINTAINER EPOCH < CHANGELOG.md > changelog
set -euo pipefail
version=${1:?usage: debian-changelog.sh VERSION MAINTAINER EPOCH < CHANGELOG.md}
maintainer=${2:?usage: debian-changelog.sh VERSION MAINTAINER EPOCH < CHANGELOG.md}
epoch=${3:?usage: debian-changelog.sh VERSION MAINTAINER EPOCH < CHANGELOG.md}

awk -v version="$version" -v maintainer="$maintainer" -v epoch="$epoch" '
function fail(message) {
    print "debian-changelog.sh: CHANGELOG.md:" NR ": " message > "/dev/stderr"
    failed = 1
    exit 1
}
function rfc2822(when,    command, date) { # when: YYYY-MM-DD or @SECONDS
    command = "date -u -R -d " when
    if ((command | getline date) <= 0)
        fail("no date " when)
    close(command)
    return date
}
# The paragraph, unmarked, in lines of at most 78 columns: the first after FIRST, the others
# after REST.
function wrap(text, first, rest,    n, words, i, line) {
    gsub(/`|\*\*/, "", text)
    n = split(text, words, " ")
    line = first
    for (i = 1; i <= n; i++) {
        if (line != first && line != rest && length(line) + 1 + length(words[i]) > 78) {
            out = out line "\n"
            line = rest
        }
        line = line (line == first || line == rest ? "" : " ") words[i]
    }
    out = out line "\n"
}
function end_paragraph() {
    if (paragraph == "")
        return
    if (bullet) {
        wrap(paragraph, "  * ", "    ")
    } else {
        wrap(paragraph, "  ", "  ")
        out = out "\n"
    }
    paragraph = ""
}
function end_section() {
    end_paragraph()
    if (keep) {
        sub(/\n+$/, "\n", out)
        entry[++entries] = out
        trailer[entries] = " -- " maintainer "  " date
    }
    out = ""
    keep = 0
}
/^## / {
    end_section()
    seen_section = 1
    heading = substr($0, 4)
    if (heading ~ /^[0-9]+(\.[0-9]+)* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/) {
        split(heading, parts, " ")
        released = parts[1]
        if (released == version)
            has_own = 1
        day = substr(parts[2], 2, 10)
        date = rfc2822(day)
        out = "halvory (" released ") unstable; urgency=medium\n\n"
        keep = 1
    } else if (heading == "Unreleased") {
        unreleased = entries + 1
        date = rfc2822("@" epoch)
        out = "halvory (" version ") UNRELEASED; urgency=medium\n\n"
        keep = 1
    } else if (heading !~ /^[0-9]+(\.[0-9]+)* \(.*not released\)$/) {
        fail("a heading neither \"X.Y.Z (YYYY-MM-DD)\", \"Unreleased\" nor \"X.Y (..., not released)\": " $0)
    }
    next
}
!seen_section && !/^## / { next } # the file'"'"'s own heading and introduction
/^[ \t]*$/ { end_paragraph(); next }
/^- / { end_paragraph(); bullet = 1; paragraph = substr($0, 3); next }
/^  / && bullet && paragraph != "" { paragraph = paragraph " " substr($0, 3); next }
{
    if (paragraph == "")
        bullet = 0
    paragraph = (paragraph == "" ? "" : paragraph " ") $0
}
END {
    if (failed)
        exit 1
    end_section()
    if (!has_own && !unreleased)
        fail("no section for " version ", and none Unreleased")
    for (i = 1; i <= entries; i++) {
        if (i == unreleased && has_own) {
            print "debian-changelog.sh: CHANGELOG.md: the Unreleased changes are in no entry, since " \
                version " is released already" > "/dev/stderr"
            continue
        }
        printf "%s%s\n%s\n", (shown++ ? "\n" : ""), entry[i], trailer[i]
    }
}
'
