# Test counts from the runners' logs, shared by run-tests.sh and sanitize.sh.
# A log without a summary counts as one failure, so a runner that died
# never reads as a pass.

# ctest_counts LOG: sets cpp_passed and cpp_failed from CTest's summary line.
ctest_counts() {
  _summary=$(grep -E "tests passed, [0-9]+ tests? failed out of" "$1" 2>/dev/null | tail -1)
  _total=$(echo "$_summary" | sed -E 's/.*out of ([0-9]+).*/\1/')
  cpp_failed=$(echo "$_summary" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')
  [ -n "$_total" ] || _total=0
  [ -n "$cpp_failed" ] || cpp_failed=1
  cpp_passed=$((_total - cpp_failed))
  [ "$cpp_passed" -ge 0 ] || cpp_passed=0
}

# testthat_counts FILE STATUS: sets r_passed and r_failed from the counts
# file that run-testthat.R writes and the exit status of that run.
testthat_counts() {
  r_passed=$(sed -n 's/^passed=//p' "$1" 2>/dev/null)
  r_failed=$(sed -n 's/^failed=//p' "$1" 2>/dev/null)
  [ -n "$r_passed" ] || r_passed=0
  [ -n "$r_failed" ] || r_failed=1
  [ "$2" -eq 0 ] || [ "$r_failed" -gt 0 ] || r_failed=1
}
