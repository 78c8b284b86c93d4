#!/bin/sh
# Runs the C++ unit tests (CTest) and the R tests (testthat) against the
# package installed in build/lib, and ends with one line that adds up both.
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
. tools/counts.sh
jobs=${JOBS:-$(n=$(nproc 2>/dev/null || echo 2); [ "$n" -gt 8 ] && n=8; echo "$n")}

cpp_passed=0; cpp_failed=0
mkdir -p build/cpp
if cmake -S tests/cpp -B build/cpp -DCMAKE_BUILD_TYPE=Release >build/cpp-configure.log 2>&1 &&
   cmake --build build/cpp -j "$jobs" >build/cpp-build.log 2>&1; then
  (cd build/cpp && ctest --output-on-failure -j "$jobs") | tee build/ctest.log
  ctest_counts build/ctest.log
else
  cat build/cpp-configure.log build/cpp-build.log | tail -40
  echo "C++ unit tests: build failed"
  cpp_failed=1
fi

R_LIBS="$root/build/lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-testthat.R > build/testthat.counts
r_status=$?
testthat_counts build/testthat.counts "$r_status"

passed=$((cpp_passed + r_passed))
failed=$((cpp_failed + r_failed))
echo "C++: $cpp_passed passed, $cpp_failed failed; R: $r_passed passed, $r_failed failed"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
