#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them.
#
#   scripts/fuzz.sh [TARGET...]                  each target: its seed corpus, its saved
#                                                reproducers and 2000 runs; any crash, leak or
#                                                hang fails
#   scripts/fuzz.sh --long SECONDS [TARGET...]   each target for SECONDS (6 at a time), going on
#                                                past findings; prints executions and findings
#
# TARGET is a name from fuzz/fuzz_<name>.cpp (all of them by default). A target with a dictionary
# of its format's tokens (fuzz/dict/<name>.dict: element and attribute names of the XML formats)
# runs with it, short and long runs alike. The seed corpora in
# fuzz/corpus/ are never written: short runs work on a temporary copy, long runs on a working
# corpus under build-fuzz/work/ that later long runs carry on from. Findings go to
# build-fuzz/findings/<target>/; keep a reproducer in fuzz/regressions/<target>/ so that every
# short run tries it again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

long=0
if [[ ${1:-} == --long ]]; then
  if [[ ! ${2:-} =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [--long SECONDS] [TARGET...]" >&2
    exit 2
  fi
  long=$2
  shift 2
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
for target in "${targets[@]}"; do
  if [[ ! -f $root/fuzz/fuzz_$target.cpp ]]; then
    echo "no fuzz target '$target' (fuzz/fuzz_$target.cpp)" >&2
    exit 2
  fi
done

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed for the fuzz targets (packages clang, libclang-rt-14-dev)" >&2
  exit 1
fi
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DYW3108_FUZZ=ON -DYW3108_BUILD_TESTS=OFF -DYW3108_BUILD_BENCH=OFF --log-level=WARNING &&
       cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target fuzzers; } >"$log" 2>&1; then
  cat "$log"
  echo "Fuzz build failed (log: $log)" >&2
  exit 1
fi

export UBSAN_OPTIONS=print_stacktrace=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets dirs to the corpus directories of one target: the writable corpus first, then the saved
# reproducers, which libFuzzer only reads; and dict to its dictionary option, if it has one.
corpus_dirs() {
  local target=$1 corpus=$2
  dirs=("$corpus")
  if [[ -d $root/fuzz/regressions/$target ]]; then
    dirs+=("$root/fuzz/regressions/$target")
  fi
  dict=()
  if [[ -f $root/fuzz/dict/$target.dict ]]; then
    dict=("-dict=$root/fuzz/dict/$target.dict")
  fi
}

# The number of findings a run left in its artifact directory.
findings_in() {
  find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
       -o -name 'oom-*' \) | wc -l
}

short_run() {
  local target=$1
  local corpus=$work/$target findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  cp -r "$root/fuzz/corpus/$target/." "$corpus/"
  corpus_dirs "$target" "$corpus"
  local output=$work/$target.log
  # A fixed seed makes the smoke run the same every time, so it fails only for a regression.
  if "$build/fuzz/fuzz_$target" -seed=1 -runs=2000 -timeout=10 -artifact_prefix="$findings/" \
       "${dict[@]}" "${dirs[@]}" >"$output" 2>&1; then
    return 0
  fi
  cat "$output"
  echo "fuzz_$target failed (findings in $findings)" >&2
  return 1
}

# One target for $long seconds in fork mode, so that a finding is kept and the run goes on.
long_run() {
  local target=$1
  local corpus=$build/work/$target findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  cp -rn "$root/fuzz/corpus/$target/." "$corpus/"
  corpus_dirs "$target" "$corpus"
  "$build/fuzz/fuzz_$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$long" -timeout=10 -artifact_prefix="$findings/" "${dict[@]}" "${dirs[@]}" \
    >"$build/work/$target.log" 2>&1 || true
}

# The last status line of a fork-mode log: "#<executions>: cov: ... crash: ...".
executions_of() {
  grep -oE '^#[0-9]+:' "$1" | tail -n 1 | tr -d '#:' || true
}

passed=0
failed=0
if ((long == 0)); then
  for target in "${targets[@]}"; do
    if short_run "$target"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  ((failed == 0))
  exit
fi

declare -A before
for target in "${targets[@]}"; do
  mkdir -p "$build/findings/$target"
  before[$target]=$(findings_in "$build/findings/$target")
done
running=0
for target in "${targets[@]}"; do
  if ((running == 6)); then
    wait -n
    running=$((running - 1))
  fi
  long_run "$target" &
  running=$((running + 1))
done
wait

printf '%-24s %14s %9s\n' target executions findings
for target in "${targets[@]}"; do
  found=$(( $(findings_in "$build/findings/$target") - before[$target] ))
  executions=$(executions_of "$build/work/$target.log")
  printf '%-24s %14s %9s\n' "$target" "${executions:-?}" "$found"
  if ((found == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "Findings: $build/findings/<target>/; logs: $build/work/<target>.log"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
