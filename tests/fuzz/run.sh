#!/usr/bin/env bash
# Runs every fuzz target of a VARNO_FUZZ build for a bounded time, all at once, each from
# its seed corpus (new inputs go to a scratch folder, the tree stays as it is). Fails when
# a target crashes, a sanitizer reports, or one input takes longer than the timeout (a
# parser that turned super-linear). A failing input is kept as <build>/fuzz-out/<name>/crash-*
# (or timeout-*, leak-*): add it to tests/fuzz/corpus/<name>/ so it stays a regression test.
#   tests/fuzz/run.sh <build folder> [seconds per target, default 60]
set -uo pipefail
build=$1
seconds=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz-out
rm -rf "$out"
mkdir -p "$out"
names=(sql escape connstr convert cachefile prepare)
declare -A pids
for name in "${names[@]}"; do
    mkdir -p "$out/$name/corpus"
    # -timeout: one input slower than this many seconds fails the run. -rss_limit_mb bounds
    # memory; -max_len keeps inputs to statement sizes, and lets the escape translator's
    # seed of a thousand nested escapes (22 KB) and the deep statements of the prepare
    # target (thousands of levels, past every limit) be mutated whole.
    max_len=8192
    [ "$name" = escape ] || [ "$name" = prepare ] && max_len=32768
    "$build/tests/fuzz/fuzz_$name" "$out/$name/corpus" "$src/corpus/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
        -print_final_stats=1 -artifact_prefix="$out/$name/" >"$out/$name.log" 2>&1 &
    pids[$name]=$!
done
failed=0
for name in "${names[@]}"; do
    if wait "${pids[$name]}"; then
        echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$name.log" |
            grep -o '[0-9]*$') runs)"
    else
        failed=1
        echo "fuzz $name: FAILED; its log, $out/$name.log, ends:"
        tail -n 40 "$out/$name.log"
        ls "$out/$name"/crash-* "$out/$name"/timeout-* "$out/$name"/leak-* "$out/$name"/oom-* 2>/dev/null
    fi
done
exit $failed
