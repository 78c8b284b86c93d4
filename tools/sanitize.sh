#!/bin/sh
# The C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the whole testthat suite against a sanitizer build of the package.
#
# R itself is not built with the sanitizers: the package is compiled with
# tools/Makevars.sanitize into build/lib-san (from a copy of the sources, so
# that the normal build in src/ is not disturbed) and R runs with the
# compiler's libasan and libubsan preloaded.  Leak detection is off there,
# since R does not free its own allocations at exit; leaks are valgrind's
# job (tools/valgrind.sh).  Any sanitizer report aborts the run.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
. tools/counts.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CXX=${CXX:-g++}
status=0
start=$(date +%s)

# 1. C++ unit tests: a standalone program, so leaks are checked too.
mkdir -p build/cpp-san
if cmake -S tests/cpp -B build/cpp-san -DCMAKE_BUILD_TYPE=Release -DTAVRIN_SANITIZE=ON \
     >build/cpp-san-configure.log 2>&1 &&
   cmake --build build/cpp-san -j "$jobs" >build/cpp-san-build.log 2>&1; then
  (cd build/cpp-san &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs") >build/ctest-san.log 2>&1 || status=1
  tail -3 build/ctest-san.log
else
  tail -40 build/cpp-san-configure.log build/cpp-san-build.log
  echo "sanitize: C++ unit tests did not build"
  status=1
fi

# 2. The package, built with the sanitizers into build/lib-san.
rm -rf build/san-src build/lib-san
mkdir -p build/san-src build/lib-san
tar --exclude=./build --exclude=./.git -cf - . | (cd build/san-src && tar -xf -)
(cd build/san-src && sh ./cleanup)
if ! R_MAKEVARS_USER="$root/tools/Makevars.sanitize" MAKE="make -j$jobs" \
     R CMD INSTALL --no-multiarch --no-test-load -l build/lib-san build/san-src \
     >build/install-san.log 2>&1; then
  tail -40 build/install-san.log
  echo "sanitize: the sanitizer build of the package failed"
  exit 1
fi
grep -q -- "-fsanitize=address" build/install-san.log ||
  { echo "sanitize: the package was not compiled with the sanitizers"; exit 1; }

# 3. testthat against it.
preload="$($CXX -print-file-name=libasan.so) $($CXX -print-file-name=libubsan.so)"
R_LIBS="$root/build/lib-san" TAVRIN_SANITIZED=1 LD_PRELOAD="$preload" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allow_user_segv_handler=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  Rscript tools/run-testthat.R >build/testthat-san.counts 2>build/testthat-san.log
r_status=$?
tail -3 build/testthat-san.log
if grep -E -q "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" \
     build/testthat-san.log build/ctest-san.log; then
  echo "sanitize: sanitizer reports found:"
  grep -E -A5 "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" \
    build/testthat-san.log build/ctest-san.log | head -60
  status=1
fi
testthat_counts build/testthat-san.counts "$r_status"
[ "$r_failed" -eq 0 ] || status=1
ctest_counts build/ctest-san.log
[ "$cpp_failed" -eq 0 ] || status=1
echo "sanitize: C++ $cpp_passed passed, $cpp_failed failed; R $r_passed passed, $r_failed failed; $(( $(date +%s) - start )) s"
[ "$status" -eq 0 ] && echo "sanitize: clean"
[ "$status" -eq 0 ] || [ $((cpp_failed + r_failed)) -gt 0 ] || r_failed=1
echo "sanitize: $((cpp_passed + r_passed)) passed, $((cpp_failed + r_failed)) failed"
exit "$status"
