#!/usr/bin/env bash
# The usage the tools print with -h is the one the documents show: each
# document must hold the exact output as one block (CRLF read as LF).
#   docs_usage.sh APPLYPPF MAKEPPF DOCS_FOLDER
set -uo pipefail
applyppf="$1" makeppf="$2" docs="$3"
failures=0

check() {  # PROGRAM DOCUMENT...
    local program="$1" usage document text whole
    shift
    usage="$(mktemp)"
    if ! "$program" -h > "$usage"; then
        echo "FAIL: $program -h did not exit 0"
        failures=$((failures + 1))
    fi
    IFS= read -r -d '' text < "$usage"
    rm -f "$usage"
    if [[ -z "$text" || "$text" == *$'\r'* ]]; then
        echo "FAIL: $program -h printed nothing or CR line ends"
        failures=$((failures + 1))
        return
    fi
    for document in "$@"; do
        whole=""
        IFS= read -r -d '' whole < "$document"
        if [[ "${whole//$'\r\n'/$'\n'}" != *"$text"* ]]; then
            echo "FAIL: $document does not hold the exact output of $(basename "$program") -h"
            failures=$((failures + 1))
        fi
    done
}

check "$applyppf" "$docs/applyppf.md" "$docs/Quillmend.nfo.in"
check "$makeppf" "$docs/makeppf.md" "$docs/Quillmend.nfo.in"
[[ $failures -eq 0 ]] && echo "usage in the documents: as the programs print it"
exit $((failures > 0))
