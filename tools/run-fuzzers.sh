#!/usr/bin/env bash
# Usage: tools/run-fuzzers.sh [SECONDS_PER_TARGET] [TARGET ...]
# Builds the libFuzzer targets with clang (address + undefined sanitizers) in
# build/fuzz and runs each for the given time (default 60 s) on a working copy
# of its committed seed corpus (fuzz/corpus-work/, not committed). Crashes are
# written to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_json fuzz_config fuzz_regex fuzz_sanitize)

CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVERN_BUILD_FUZZ=ON -DTALVERN_BUILD_MODULE=OFF -DTALVERN_SANITIZE=address,undefined >/dev/null
cmake --build build/fuzz --target "${targets[@]}"
mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
  seed=fuzz/corpus/${t#fuzz_}
  work=fuzz/corpus-work/${t#fuzz_}
  mkdir -p "$work"
  cp -n "$seed"/* "$work"/ 2>/dev/null || true
  echo "== $t for ${secs}s"
  build/fuzz/fuzz/$t -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix=build/fuzz/artifacts/$t- -print_final_stats=1 "$work" 2>&1 | tail -n 12
done
