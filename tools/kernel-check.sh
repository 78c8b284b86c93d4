#!/bin/sh
# make kernel-check: builds the kernel check (tools/kernel-check), writes
# the benchmark's fits, and runs the check: the shared non-central
# chi-square kernel against R's Rf_dnchisq, bit for bit, on a sweep of
# KERNEL_CHECK_PAIRS (default 10^8) arguments in plain and log form and on
# every density of the benchmark's fits.  KERNEL_CHECK_THREADS (default:
# the CPUs, at most 8) threads.  Ends with "N differing out of M"; fails
# unless N is 0.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
dir=build/kernel-check
mkdir -p "$dir"
cpus=$(nproc 2>/dev/null || echo 2)
threads=${KERNEL_CHECK_THREADS:-$([ "$cpus" -lt 8 ] && echo "$cpus" || echo 8)}
pairs=${KERNEL_CHECK_PAIRS:-100000000}
if ! { cmake -S tools/kernel-check -B "$dir" -DCMAKE_BUILD_TYPE=Release >"$dir/configure.log" 2>&1 &&
       cmake --build "$dir" -j "$threads" >"$dir/build.log" 2>&1; }; then
  tail -40 "$dir/configure.log" "$dir/build.log"
  echo "kernel-check: build failed"
  exit 1
fi
Rscript tools/kernel-check/fits.R "$dir/fits" || { echo "kernel-check: could not write the fits"; exit 1; }
{ "$dir/kernel_check" "$dir/fits" "$threads" "$pairs"; echo $? > "$dir/status"; } | tee "$dir/kernel-check.log"
exit "$(cat "$dir/status")"
