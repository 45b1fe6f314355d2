#!/usr/bin/env bash
# The folder every test takes as TMPDIR: "prepare" empties it before the tests, "check"
# fails when a test left anything in it (a folder whose destructor never ran, a file a
# crash kept), and empties it again.
set -euo pipefail
dir=$2
case $1 in
prepare)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
check)
    left=$(find "$dir" -mindepth 1 -maxdepth 2 2>/dev/null | sort)
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ -n "$left" ]; then
        echo "the tests left behind in TMPDIR:"
        echo "$left"
        exit 1
    fi
    ;;
esac
