# Development entry points.  `make test` and `make demo` work on a fresh
# machine: tools/deps.sh installs what is missing.
R ?= R
RSCRIPT ?= Rscript
# Parallel jobs of the builds and of CTest: the CPUs, at most 8 (a shared
# machine keeps the rest; JOBS=N sets it).
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ "$$n" -gt 8 ] && n=8; echo $$n)
export JOBS
LIB := $(CURDIR)/build/lib
export R_LIBS := $(LIB)

.PHONY: all deps deps-check docs install test test-r test-cpp demo bench bench-fit bench-genome bench-quality kernel-check check sanitize tsan valgrind reliability clean

all: install

# What the installed package is built from: when none of it is newer than
# the last install, `make install` (and so `make test`) does nothing.
PKG_FILES := DESCRIPTION NAMESPACE configure cleanup $(wildcard R/*.R) \
  $(shell find src man inst -type f ! -name '*.o' ! -name '*.so' ! -name Makevars 2>/dev/null)
INSTALLED := $(LIB)/Tavrin/DESCRIPTION

# The dependencies are looked for once, and again when tools/deps.sh changes
# (`make deps` looks again whatever the stamp says).
DEPS_STAMP := build/deps.stamp

deps:
	@sh tools/deps.sh
	@mkdir -p build && touch $(DEPS_STAMP)

$(DEPS_STAMP): tools/deps.sh
	@sh tools/deps.sh
	@mkdir -p build && touch $@

deps-check:
	@sh tools/deps.sh check

install: $(INSTALLED)

$(INSTALLED): $(DEPS_STAMP) $(PKG_FILES)
	@mkdir -p $(LIB)
	MAKE="make -j$(JOBS)" $(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . > build/install.log 2>&1 || (sh ./cleanup; tail -50 build/install.log; exit 1)
	@sh ./cleanup
	@touch $@

# The Rd pages in man/ made afresh from the roxygen comments in R/ (the
# NAMESPACE is kept by hand).
docs:
	@sh tools/deps.sh docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(roclets = "rd", load_code = roxygen2::load_source)'

test: install
	@sh tools/run-tests.sh

# One part of the suites: `make test-r FILTER=readers` runs
# tests/testthat/test-readers.R, `make test-cpp FILTER=Arrays` the CTest
# tests whose names match Arrays.
test-r: install
	@TAVRIN_TEST_FILTER="$(FILTER)" $(RSCRIPT) tools/run-testthat.R

test-cpp: $(DEPS_STAMP)
	@cmake -S tests/cpp -B build/cpp -DCMAKE_BUILD_TYPE=Release > build/cpp-configure.log
	@cmake --build build/cpp -j $(JOBS) > build/cpp-build.log || (tail -40 build/cpp-build.log; exit 1)
	@cd build/cpp && ctest --output-on-failure -j $(JOBS) $(if $(FILTER),-R "$(FILTER)")

demo: install
	@$(RSCRIPT) inst/scripts/demo.R

bench: install
	@$(RSCRIPT) bench/bench.R

# The shared non-central chi-square kernel against R's Rf_dnchisq, bit for
# bit: 10^8 arguments over the fit's domain and edges, and every density of
# the benchmark's fits (a few minutes, in parallel).
kernel-check: deps
	@sh tools/kernel-check.sh

# The default fit against the old default (bench/README.md): timing at
# 12,680 x 44, genome scale, a sample that converges slowly (per stage,
# plain and accelerated EM), quality on simulated samples.
bench-fit: install
	@$(RSCRIPT) bench/bench-fit.R time
	@$(RSCRIPT) bench/bench-fit.R time 1
	@$(RSCRIPT) bench/bench-fit.R genome
	@$(RSCRIPT) bench/bench-fit.R slow
	@$(RSCRIPT) bench/bench-fit.R slow 12680 1
	@$(RSCRIPT) bench/bench-fit.R slow 12680 all accel
	@$(RSCRIPT) bench/bench-fit.R quality
	@$(RSCRIPT) bench/bench-fit.R old
	@$(RSCRIPT) bench/bench-fit.R table

# Scored quality of the default fit on simulated samples read from the
# files of upstream tools: the scorer checked on the truth, then simulate,
# fit, score and the table (bench/README.md; build/bench-quality/).
bench-quality: install
	@$(RSCRIPT) bench/quality/test-score.R
	@$(RSCRIPT) bench/quality/run.R all

# A genome-scale fit (1,000,000 loci x 44 states) through the default
# tavrin_fit(): its time and its peak memory (bench/README.md).
bench-genome: install
	@$(RSCRIPT) bench/genome.R

# R CMD check --as-cran of the built tarball, offline.  Fails on any ERROR
# or WARNING; the NOTEs that remain are printed.
check: deps-check
	@sh tools/check.sh

# C++ unit tests and testthat under AddressSanitizer/UBSan (build/lib-san).
sanitize: deps
	@sh tools/sanitize.sh

# C++ unit tests under ThreadSanitizer (the worker pool and parallel loops).
tsan: deps
	@sh tools/tsan.sh

# valgrind memcheck of a small fit, every export and every error path.
valgrind: install deps-check
	@sh tools/valgrind.sh

# Everything at once: make test (hostile inputs, threads, interrupts
# included), sanitize, tsan, valgrind, check; a table of outcomes and times.
reliability: deps-check
	@sh tools/reliability.sh

clean:
	rm -rf build
	sh ./cleanup
