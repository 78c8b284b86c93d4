#!/bin/sh
# valgrind memcheck of the package installed in build/lib (make install;
# TAVRIN_LIB names another library):
# runs tools/valgrind-cases.R (a small fit, every .C export, every error
# message many times) under R -d valgrind and fails on any invalid read,
# write or free, any use of uninitialised memory, and any lost block whose
# stack passes through the library.  R's own allocations that it never
# frees are not the library's and are not counted.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
command -v valgrind >/dev/null 2>&1 || { echo "valgrind: not installed (tools/deps.sh check)"; exit 1; }
lib=${TAVRIN_LIB:-$root/build/lib}
log=build/valgrind.log
mkdir -p build
rm -f "$log"
start=$(date +%s)
R_LIBS="$lib" R -d "valgrind --tool=memcheck --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite \
  --track-origins=no --num-callers=30 --log-file=$root/$log" \
  --vanilla --slave -f tools/valgrind-cases.R >build/valgrind-cases.out 2>&1
r_status=$?
cat build/valgrind-cases.out | tail -5

# One valgrind report per block (blocks end in an empty "==pid== " line);
# a frame of the library shows as Tavrin.so or, with debug information, as
# one of its functions.
awk '
  function flush() {
    if (block ~ /(Tavrin\.so|tavrin::|C_EM_alg|C_hes_logL1|akh_ca|bkh_cb|locFunc_hatp0|C_myoptimC)/ &&
        block ~ /(Invalid|uninitialised|Mismatched|overlap|lost in loss record)/) print block "\n"
    block = ""
  }
  /^==[0-9]+== *$/ { flush(); next }
  { block = block "\n" $0 }
  END { flush() }
' "$log" >build/valgrind-library.log
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost" "$log" | sed 's/^==[0-9]*== //'
status=0
[ "$r_status" -eq 0 ] || { echo "valgrind: the cases did not run to their end"; status=1; }
if [ -s build/valgrind-library.log ]; then
  echo "valgrind: reports from the library's frames:"
  head -80 build/valgrind-library.log
  status=1
fi
if grep -E -q "Invalid (read|write|free)" "$log"; then
  echo "valgrind: invalid accesses in the run (see $log)"
  status=1
fi
echo "valgrind: $(( $(date +%s) - start )) s"
[ "$status" -eq 0 ] && echo "valgrind: clean"
exit "$status"
