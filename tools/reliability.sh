#!/bin/sh
# Runs every reliability check in turn and prints a table of outcomes and
# times: the two test suites (hostile inputs, threads and interrupts are
# part of testthat), the sanitizer runs, valgrind and R CMD check --as-cran.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
mkdir -p build
summary=build/reliability.txt
: >"$summary"
failed=0
run() {
  name=$1; shift
  echo "==== $name"
  t0=$(date +%s)
  if "$@"; then outcome=clean; else outcome=FAILED; failed=$((failed + 1)); fi
  printf '%-10s %-7s %5d s\n' "$name" "$outcome" $(( $(date +%s) - t0 )) >>"$summary"
}
run test make --no-print-directory test
run sanitize sh tools/sanitize.sh
run tsan sh tools/tsan.sh
run valgrind sh tools/valgrind.sh
run check sh tools/check.sh
echo "==== reliability"
cat "$summary"
total=$(wc -l <"$summary")
echo "reliability: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
