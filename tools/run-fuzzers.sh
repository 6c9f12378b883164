#!/usr/bin/env bash
# Usage: tools/run-fuzzers.sh [-p] [SECONDS_PER_TARGET] [TARGET ...]
# Builds the libFuzzer targets with clang (address + undefined sanitizers) in
# build/fuzz and runs each for the given time (default 60 s) on a working copy
# of its committed seed corpus (fuzz/corpus-work/, not committed), with its
# dictionary from fuzz/dict/ when there is one, one after the other, or all
# at once with -p. Each run's full output goes to
# build/fuzz/logs/<target>.log; a summary line per target (executions, final
# coverage, crash files) is printed at the end. Crashes, leaks and timeouts
# are written to build/fuzz/artifacts/<target>-*. Extra libFuzzer flags can
# be passed in FUZZ_FLAGS, another build folder in FUZZ_BUILD_DIR. The exit
# status is 1 when any run found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
parallel=0
if [ "${1:-}" = "-p" ]; then parallel=1; shift; fi
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_json fuzz_config fuzz_regex fuzz_sanitize)
out=${FUZZ_BUILD_DIR:-build/fuzz}

gen=()
command -v ninja >/dev/null && gen=(-G Ninja)  # else CMake's default, Make
CXX=clang++ cmake -S . -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVERN_BUILD_FUZZ=ON -DTALVERN_BUILD_MODULE=OFF -DTALVERN_BUILD_TESTS=OFF \
  -DTALVERN_SANITIZE=address,undefined >/dev/null
cmake --build "$out" --target "${targets[@]}"
mkdir -p "$out/artifacts" "$out/logs"

run_one() {
  local t=$1 seed=fuzz/corpus/${1#fuzz_} work=fuzz/corpus-work/${1#fuzz_} dict=()
  mkdir -p "$work"
  cp -n "$seed"/* "$work"/ 2>/dev/null || true
  [ -f "fuzz/dict/${t#fuzz_}.dict" ] && dict=(-dict="fuzz/dict/${t#fuzz_}.dict")
  # shellcheck disable=SC2086
  "$out/fuzz/$t" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1 "${dict[@]}" ${FUZZ_FLAGS:-} \
    "$work" >"$out/logs/$t.log" 2>&1
}

status=0
pids=()
for t in "${targets[@]}"; do
  echo "== $t for ${secs}s (log: $out/logs/$t.log)"
  if [ $parallel = 1 ]; then
    run_one "$t" &
    pids+=($!)
  else
    run_one "$t" || status=1
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  found=$(find "$out/artifacts" -name "$t-*" | wc -l)
  echo "$t: executions ${execs:-?}, ${cov:-no coverage line}, artifacts $found"
  grep -m1 -E '^==[0-9]+==ERROR|runtime error|deadly signal|ALARM|out-of-memory' "$log" || true
done
exit $status
