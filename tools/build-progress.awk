#!/usr/bin/awk -f
# Reads a CMake build's output and prints its progress in a few lines: each tenth of the
# build reached, and each shared library linked. The last line, "build-status N", written by
# the caller after the build, is the exit status.
/^\[ *[0-9]+%\]/ {
    pct = substr($0, 2, index($0, "%") - 2) + 0
    if (pct >= shown + 10 || (pct == 100 && shown < 100)) {
        shown = pct - pct % 10
        printf "   %3d%% built\n", pct
        fflush()
    }
}
/Linking CXX shared library/ {
    printf "   linked %s\n", $NF
    fflush()
}
/^build-status / { status = $2 }
END { exit status == "" ? 1 : status }
