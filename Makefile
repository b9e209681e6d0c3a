# The two commands of the README. Everything else is plain CMake in build/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo bench package clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	bash scripts/demo $(BUILD)

# The Debian package: $(BUILD)/package/rallypoint_<version>_amd64.deb
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
