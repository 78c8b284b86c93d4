#!/bin/sh
# Installs what the build and the tests need beyond R itself, when missing:
# CMake and GoogleTest for the C++ unit tests, and the R packages the front
# end imports (data.table to read upstream files, R.utils for its gzip
# input, optparse for the command line, progressr for progress) and
# testthat for the R tests, all as Debian packages.
# `deps.sh check` also installs what the reliability checks need: valgrind,
# and for R CMD check --as-cran checkbashisms (devscripts), tidy, qpdf and
# the suggested packages future, future.apply and future.batchtools (the
# cluster route of tavrin_fit_many; Debian's r-cran builds);
# `deps.sh docs` also roxygen2, which makes the Rd pages (make docs).
set -e
missing=""
if [ "${1:-}" = check ]; then
  command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
  command -v checkbashisms >/dev/null 2>&1 || missing="$missing devscripts"
  command -v tidy >/dev/null 2>&1 || missing="$missing tidy"
  command -v qpdf >/dev/null 2>&1 || missing="$missing qpdf"
  Rscript -e 'quit(status = !requireNamespace("future.apply", quietly = TRUE))' >/dev/null 2>&1 ||
    missing="$missing r-cran-future.apply"
  Rscript -e 'quit(status = !requireNamespace("future.batchtools", quietly = TRUE))' >/dev/null 2>&1 ||
    missing="$missing r-cran-future.batchtools"
fi
if [ "${1:-}" = docs ]; then
  Rscript -e 'quit(status = !requireNamespace("roxygen2", quietly = TRUE))' >/dev/null 2>&1 ||
    missing="$missing r-cran-roxygen2"
fi
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
for pkg in data.table R.utils optparse progressr testthat; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1 ||
    missing="$missing r-cran-$(echo "$pkg" | tr 'A-Z' 'a-z')"
done
if [ ! -f /usr/lib/x86_64-linux-gnu/libgtest.a ] && [ ! -f /usr/lib/libgtest.a ] && \
   [ -z "$(ls /usr/lib/*/libgtest.a 2>/dev/null)" ]; then
  missing="$missing libgtest-dev"
fi
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
