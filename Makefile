# The two commands of the README. Everything else is plain CMake in build/.
#   make test SANITIZE=address,undefined   the suite under ASan+UBSan, in build-address-undefined/
#   make test SANITIZE=thread              the servers' and libraries' tests under TSan
#   make fuzz FUZZ_SECONDS=N               every fuzz harness for N seconds (clang), fails on a finding
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
comma := ,

# Sanitizer builds build and run the servers' and libraries' tests (cmake/rallypoint.cmake).
ifneq ($(SANITIZE),)
BUILD := build-$(subst $(comma),-,$(SANITIZE))
CONFIGURE_FLAGS := -DRALLYPOINT_SANITIZE=$(SANITIZE) -DRALLYPOINT_BENCH=OFF
BUILD_TARGET := --target rp_sanitizer_tests
endif

.PHONY: deps configure build test demo bench package fuzz clean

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

# The Debian package: $(BUILD)/package/rallypoint_<version>_amd64.deb
package: build
	cmake --build $(BUILD) --target package

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DRALLYPOINT_FUZZ=ON -DRALLYPOINT_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target rp_fuzzers
	bash scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
