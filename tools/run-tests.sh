#!/bin/sh
# Runs the C++ unit tests (CTest) and the R tests (testthat) against the
# package installed in build/lib, and ends with one line that adds up both.
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
jobs=$(nproc 2>/dev/null || echo 2)

cpp_passed=0; cpp_failed=0
mkdir -p build/cpp
if cmake -S tests/cpp -B build/cpp -DCMAKE_BUILD_TYPE=Release >build/cpp-configure.log 2>&1 &&
   cmake --build build/cpp -j "$jobs" >build/cpp-build.log 2>&1; then
  (cd build/cpp && ctest --output-on-failure -j "$jobs") | tee build/ctest.log
  summary=$(grep -E "tests passed, [0-9]+ tests? failed out of" build/ctest.log | tail -1)
  total=$(echo "$summary" | sed -E 's/.*out of ([0-9]+).*/\1/')
  cpp_failed=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')
  [ -n "$total" ] || total=0
  [ -n "$cpp_failed" ] || cpp_failed=1
  cpp_passed=$((total - cpp_failed))
else
  cat build/cpp-configure.log build/cpp-build.log | tail -40
  echo "C++ unit tests: build failed"
  cpp_failed=1
fi

R_LIBS="$root/build/lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-testthat.R > build/testthat.counts
r_status=$?
r_passed=$(sed -n 's/^passed=//p' build/testthat.counts)
r_failed=$(sed -n 's/^failed=//p' build/testthat.counts)
[ -n "$r_passed" ] || r_passed=0
[ -n "$r_failed" ] || r_failed=1
[ "$r_status" -eq 0 ] || [ "$r_failed" -gt 0 ] || r_failed=1

passed=$((cpp_passed + r_passed))
failed=$((cpp_failed + r_failed))
echo "C++: $cpp_passed passed, $cpp_failed failed; R: $r_passed passed, $r_failed failed"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
