#!/usr/bin/env bash
# A long fuzzing campaign on the optimised sanitizer build (preset host-fuzz): each fuzzer in
# turn, one at a time, for a number of executions (default 10^7) or seconds, from its kept corpus
# (fuzz/corpus/<fuzzer>) and dictionary. New inputs are merged into the kept corpus only when
# they add coverage. Prints executions, executions per second, coverage and findings per fuzzer;
# a finding's input is kept under build/host-fuzz/campaign/<fuzzer>/. Exits 1 on any finding.
#
#   scripts/fuzz-campaign.sh [--runs N | --seconds S] [fuzzer ...]
#   scripts/fuzz-campaign.sh --list-targets   (the fuzzers it builds, "host-fuzz name" a line)
#
# Runs under nice: the machine stays usable. CI runs only the short runs (ctest -R _short).
set -euo pipefail
cd "$(dirname "$0")/.."

all_fuzzers=(dds_fuzzer texture_builder_fuzzer shadercache_key_fuzzer)
runs=10000000
seconds=
fuzzers=()
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; seconds=; shift 2 ;;
    --seconds) seconds=$2; runs=; shift 2 ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    --list-targets) printf 'host-fuzz %s\n' "${all_fuzzers[@]}"; exit 0 ;;
    *) fuzzers+=("$1"); shift ;;
    esac
done
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=("${all_fuzzers[@]}")

[ -f build/host-fuzz/CMakeCache.txt ] || cmake --preset host-fuzz >/dev/null
nice cmake --build build/host-fuzz --target "${fuzzers[@]}" >/dev/null

# The edges the kept corpus covers: the fuzzer's "INITED cov:" after reading it, running nothing.
corpus_coverage() {
    "$1" -runs=0 "$2" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1
}

dict_for() {
    case $1 in
    dds_fuzzer | texture_builder_fuzzer) echo -dict=fuzz/dds.dict ;;
    esac
}

status=0
summary=()
for fuzzer in "${fuzzers[@]}"; do
    bin=build/host-fuzz/bin/$fuzzer
    kept=fuzz/corpus/$fuzzer
    out=build/host-fuzz/campaign/$fuzzer
    mkdir -p "$kept" "$out"
    rm -rf "$out/new"
    mkdir "$out/new"
    before=$(corpus_coverage "$bin" "$kept")
    limit=-runs=$runs
    [ -z "$seconds" ] || limit=-max_total_time=$seconds
    echo "== $fuzzer: $limit, kept corpus $(ls "$kept" | wc -l) inputs covering $before edges"
    set +e
    nice "$bin" "$limit" -print_final_stats=1 $(dict_for "$fuzzer") -artifact_prefix="$out/" \
        "$out/new" "$kept" >"$out/run.log" 2>&1
    code=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/run.log")
    per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/run.log")
    reached=$(grep -o 'cov: [0-9]*' "$out/run.log" | tail -1 | cut -d' ' -f2)
    findings=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)
    if [ "$code" -ne 0 ] && [ "$findings" -eq 0 ]; then
        findings=1 # ended by something that left no input: see run.log
    fi
    [ "$findings" -eq 0 ] || { status=1; tail -40 "$out/run.log"; }
    kept_before=$(ls "$kept" | wc -l)
    nice "$bin" -merge=1 "$kept" "$out/new" >"$out/merge.log" 2>&1
    added=$(( $(ls "$kept" | wc -l) - kept_before ))
    after=$(corpus_coverage "$bin" "$kept")
    line="$fuzzer: ${executions:-0} executions, ${per_second:-0}/s, run reached $reached edges;"
    line+=" kept corpus $before -> $after edges (+$added inputs); findings: $findings"
    echo "$line"
    summary+=("$line")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
