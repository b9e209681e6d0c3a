# The two commands of the README. Everything else is plain CMake in build/.
#   make test SANITIZE=address,undefined   the suite under ASan+UBSan, in build-address-undefined/
#   make test SANITIZE=thread              the servers' and libraries' tests under TSan
#   make fuzz FUZZ_SECONDS=N               every fuzz harness for N seconds (clang), fails on a finding
#   make bench [BENCH_QUICK=1]             every benchmark beside its anchor, one summary table
#                                          (quick: under 5 minutes on 2 cores; full: under 20)
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
BENCH_QUICK ?=
comma := ,

# Sanitizer builds build and run the servers' and libraries' tests (cmake/rallypoint.cmake).
ifneq ($(SANITIZE),)
BUILD := build-$(subst $(comma),-,$(SANITIZE))
CONFIGURE_FLAGS := -DRALLYPOINT_SANITIZE=$(SANITIZE) -DRALLYPOINT_BENCH=OFF
BUILD_TARGET := --target rp_sanitizer_tests
endif

.PHONY: deps configure build test demo bench bench-deps package fuzz clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS) $(BUILD_TARGET)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	bash scripts/demo $(BUILD)

# Benchmarks are never part of `make test`: they build into the normal tree and run here.
bench-deps:
	bash scripts/install-bench-deps

bench: deps bench-deps
	cmake -S . -B $(BUILD) -G Ninja -DRALLYPOINT_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target rp_benchmarks
	python3 scripts/run-benchmarks --build $(BUILD) $(if $(BENCH_QUICK),--quick)

# The Debian package: $(BUILD)/package/rallypoint_<version>_amd64.deb
package: build
	cmake --build $(BUILD) --target package

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DRALLYPOINT_FUZZ=ON -DRALLYPOINT_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target rp_fuzzers
	bash scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
