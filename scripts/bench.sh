#!/usr/bin/env bash
# Runs every benchmark of build/bench/yw3108-bench once for a minimal time, so that a broken
# benchmark cannot go unnoticed: a crash or a benchmark that reports an error fails the run. The
# figures are not judged here; run the program without options to measure. The benchmarks of the
# kernel HID path (named *Kernel*) need /dev/uhid; where it cannot be opened they are left out.
# The service's soak (BM_ServiceSoakFrameTimed) runs for YW3108_SOAK_SECONDS, 20 s unless set;
# YW3108_SOAK_SECONDS=600 gives the full ten minutes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench="$root/build/bench/yw3108-bench"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
filter=.
if [[ ! -r /dev/uhid || ! -w /dev/uhid ]]; then
  filter=-Kernel
  echo "benchmarks: no /dev/uhid here, the kernel benchmarks are left out"
fi
if ! QT_QPA_PLATFORM=offscreen "$bench" --benchmark_min_time=0.001 --benchmark_filter="$filter" >"$log" 2>&1; then
  cat "$log"
  echo "benchmarks: $bench failed" >&2
  exit 1
fi
if grep -q 'ERROR OCCURRED' "$log"; then
  grep 'ERROR OCCURRED' "$log" >&2
  echo "benchmarks: $(grep -c 'ERROR OCCURRED' "$log") failed" >&2
  exit 1
fi
echo "benchmarks: $(grep -c '^BM_' "$log") passed"
# The Python client's figures, with few runs: a broken client or service fails here too.
/usr/bin/python3 "$root/bench/python/bench_client.py" --build "$root/build" --runs 1 --reads 10 --no-cpp >/dev/null
echo "benchmarks: the Python client's passed"
