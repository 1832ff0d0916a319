# A manual page in roff from the Markdown of docs/NAME.N.md, the text the README shows too:
#
#   awk -v version=X.Y.Z -f cmake/markdown_to_man.awk docs/NAME.N.md > NAME.N
#
# It reads the little Markdown that page is written in, and nothing more:
#   # NAME(N)                       the first line: the page's name and section
#   **HEADING**                     a section
#   - `TAG`: text                   an option (text on lines indented by two spaces);
#                                   without a `TAG`: a bullet
#   `code`, **bold**                literal text, both in bold
#   a blank line                    the end of a paragraph or an item
# A line that ends a code span, followed by one that starts another, stays a line of its own
# (the forms of a synopsis, a list of examples); every other line break is a space. POSIX awk:
# the build needs nothing that every Debian lacks.

function fail(message) {
    print "markdown_to_man.awk: " FILENAME ":" FNR ": " message > "/dev/stderr"
    failed = 1
    exit 1
}

# roff's escape character, taken literally.
function escape(s) {
    gsub(/\\/, "\\e", s)
    return s
}

function bold_spans(s,    out, at, length_) {
    out = ""
    while (match(s, /\*\*[^*]+\*\*/)) {
        at = RSTART
        length_ = RLENGTH
        out = out substr(s, 1, at - 1) "\\fB" substr(s, at + 2, length_ - 4) "\\fR"
        s = substr(s, at + length_)
    }
    return out s
}

# In literal text every hyphen is a minus, so that what the page shows can be typed and searched.
# (match() sets RSTART and RLENGTH for every caller: each loop keeps its own.)
function inline(s,    out, code, at, length_) {
    s = escape(s)
    out = ""
    while (match(s, /`[^`]*`/)) {
        at = RSTART
        length_ = RLENGTH
        code = substr(s, at + 1, length_ - 2)
        gsub(/-/, "\\-", code)
        out = out bold_spans(substr(s, 1, at - 1)) "\\fB" code "\\fR"
        s = substr(s, at + length_)
    }
    if (index(s, "`"))
        fail("a code span that does not end")
    return out bold_spans(s)
}

# The lines of a paragraph joined, with a break where a code span ends one line and another
# starts the next (SOH marks it until the spans are converted).
function joined(    i, text, open, line) {
    text = lines[1]
    open = gsub(/`/, "`", lines[1]) % 2
    for (i = 2; i <= count; i++) {
        line = lines[i]
        if (!open && lines[i - 1] ~ /`$/ && line ~ /^`/)
            text = text "\001" line
        else
            text = text " " line
        open = (open + gsub(/`/, "`", line)) % 2
    }
    return text
}

# A line that would start with a control character (. or ') starts with a zero-width one.
function emit(text,    n, parts, i) {
    n = split(text, parts, "\001")
    for (i = 1; i <= n; i++) {
        if (i > 1)
            print ".br"
        if (parts[i] ~ /^[.']/)
            parts[i] = "\\&" parts[i]
        print parts[i]
    }
}

function flush(    text, tag) {
    if (count == 0)
        return
    text = joined()
    if (section == "NAME") {
        if (item || !sub(/ - /, " \\- ", text))
            fail("the NAME section is one line: NAME - what it does")
        print text
    } else if (item && match(text, /^`[^`]*`: /)) {
        tag = RLENGTH
        print ".TP"
        emit(inline(substr(text, 1, tag - 2)))
        emit(inline(substr(text, tag + 1)))
    } else if (item) {
        print ".IP \\(bu 2"
        emit(inline(text))
    } else {
        if (!first)
            print ".PP"
        emit(inline(text))
    }
    first = 0
    count = 0
    item = 0
}

FNR == 1 {
    if (!match($0, /^# [a-z][a-z0-9-]*\([1-9]\)$/))
        fail("the first line is not # NAME(SECTION)")
    name = substr($0, 3, index($0, "(") - 3)
    number = substr($0, index($0, "(") + 1, 1)
    print ".\\\" Made from docs/" name "." number ".md by markdown_to_man.awk: edit that instead."
    print ".TH " toupper(name) " " number " \"\" \"Halvory " version "\" \"User Commands\""
    # Options and their values are not to be hyphenated, nor stretched apart.
    print ".nh"
    print ".ad l"
    next
}
/^\*\*[A-Z][A-Z ]*\*\*$/ {
    flush()
    section = substr($0, 3, length($0) - 4)
    print ".SH " section
    first = 1
    next
}
/^[ \t]*$/ {
    flush()
    next
}
/^- / {
    flush()
    item = 1
    lines[++count] = substr($0, 3)
    next
}
{
    if (section == "")
        fail("text before the first section")
    line = $0
    if (item)
        sub(/^  /, "", line)
    lines[++count] = line
}
END {
    if (!failed)
        flush()
}
