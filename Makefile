# Development entry points.  `make test` and `make demo` work on a fresh
# machine: tools/deps.sh installs what is missing.
R ?= R
RSCRIPT ?= Rscript
JOBS := $(shell nproc 2>/dev/null || echo 2)
LIB := $(CURDIR)/build/lib
export R_LIBS := $(LIB)

.PHONY: all deps install test demo bench check clean

all: install

deps:
	@sh tools/deps.sh

install: deps
	@mkdir -p $(LIB)
	MAKE="make -j$(JOBS)" $(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . > build/install.log 2>&1 || (tail -50 build/install.log; exit 1)
	@sh ./cleanup

test: install
	@sh tools/run-tests.sh

demo: install
	@$(RSCRIPT) inst/scripts/demo.R

bench: install
	@$(RSCRIPT) bench/bench.R

check: deps
	rm -rf build/check && mkdir -p build/check
	cd build/check && $(R) CMD build ../.. && _R_CHECK_CRAN_INCOMING_REMOTE_=false $(R) CMD check --no-manual Tavrin_*.tar.gz

clean:
	rm -rf build
	sh ./cleanup
