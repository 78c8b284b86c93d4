#!/bin/sh
# The C++ unit tests built with -fsanitize=thread: the call's worker pool,
# the parallel loops and the ordered reduction, and every parallel phase of
# the library that the tests reach, checked for data races.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=build/cpp-tsan
mkdir -p "$dir"
if ! { cmake -S tests/cpp -B "$dir" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" \
         -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >"$dir/configure.log" 2>&1 &&
       cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; }; then
  tail -40 "$dir/configure.log" "$dir/build.log"
  echo "tsan: build failed"
  exit 1
fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$dir/tavrin_tests" >"$dir/tests.log" 2>&1
status=$?
grep -E "^\[  (PASSED|FAILED)" "$dir/tests.log"
if [ "$status" -ne 0 ] || grep -q "ThreadSanitizer" "$dir/tests.log"; then
  grep -A30 "ThreadSanitizer" "$dir/tests.log" | head -60
  echo "tsan: FAILED (log in $dir/tests.log)"
  exit 1
fi
echo "tsan: clean"
