#!/bin/sh
# Flat profile of one EM iteration at size M: sh bench/profile.sh <library dir> <name>
# perf samples the CPU clock (a software event, which works where the
# hardware counters are not available); the report lists the functions
# with their share of the samples.
lib=$1; name=$2
mkdir -p build/bench
perf record -q -e cpu-clock -o build/bench/$name.perf -- Rscript bench/profile.R "$lib" >/dev/null 2>&1
perf report -i build/bench/$name.perf --stdio --sort symbol 2>/dev/null | grep -v '^#' | grep -v '^$' | head -25
