# The two commands of the README.
#   make test   installs what is missing, builds, runs every test through CTest
#   make demo   builds uldar and the simulator, and runs `uldar demo`
#   make bench  builds the benchmarks and runs them through bench/run.py, which
#               prints the table and writes bench/BENCHMARKS.md and its plot
#   make fuzz   builds the fuzz targets with clang into build-fuzz/, replays
#               their corpus and runs each for FUZZ_SECONDS (default 60)
# SANITIZE=address,undefined or SANITIZE=thread builds into its own folder.
#   make test-asan    the whole suite under AddressSanitizer (with leak
#                     checks) and UndefinedBehaviorSanitizer
#   make test-tsan    the tests labelled "concurrency" under ThreadSanitizer
#   make reliability  the full sweeps (allocation failure, faults, registry
#                     damage) under the address build and a short make fuzz
#                     run; writes RELIABILITY.md
SANITIZE ?=
comma := ,
BUILD ?= build$(if $(SANITIZE),-$(subst $(comma),-,$(SANITIZE)))
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

.PHONY: all deps configure build test test-asan test-tsan reliability demo bench fuzz clean

all: build

# A library-only build (CMAKE_FLAGS=-DWBEMULDARI_BUILD_SIM=OFF) needs only the
# library's packages.
deps:
	@bash scripts/install-deps.sh $(if $(findstring WBEMULDARI_BUILD_SIM=OFF,$(CMAKE_FLAGS)),library)

configure: deps
	@cmake -S . -B $(BUILD) -DSANITIZE=$(SANITIZE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan:
	@$(MAKE) --no-print-directory test SANITIZE=address,undefined

test-tsan:
	@$(MAKE) --no-print-directory build SANITIZE=thread
	@cd build-thread && ctest --output-on-failure -j $(JOBS) --timeout 600 -L concurrency

RELIABILITY_FUZZ_SECONDS ?= 10
reliability:
	@$(MAKE) --no-print-directory build SANITIZE=address,undefined
	@FUZZ_SECONDS=$(RELIABILITY_FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/reliability.sh build-address-undefined

# The demo needs only uldar and the simulator; their build speaks only
# when it fails.
demo: configure
	@echo "building uldar and vrexsim in $(BUILD)/"
	@cmake --build $(BUILD) -j $(JOBS) --target uldar vrexsim -- --no-print-directory \
	    >$(BUILD)/demo-build.log 2>&1 || { cat $(BUILD)/demo-build.log; exit 1; }
	@bash scripts/demo.sh $(BUILD)

# Benchmarks are timed, so never under a sanitizer: always the plain build.
bench: deps
	@bash scripts/install-bench-deps.sh
	@cmake -S . -B build -DSANITIZE= $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS) --target benches -- --no-print-directory
	@python3 bench/run.py --build build

fuzz:
	@bash scripts/install-fuzz-deps.sh
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWBEMULDARI_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets -- --no-print-directory
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -L fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD)

clean:
	rm -rf build build-*
