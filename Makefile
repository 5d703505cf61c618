# SPDX-License-Identifier: GPL-3.0-or-later
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The build's own progress lines are enough; no "Entering directory" for every sub-make.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test bench run package sanitize clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/bench/tokavane_bench

# Only the program: the tests, benchmarks and fuzz targets are not needed to start it.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tokavane
	@$(BUILD)/src/app/tokavane $(ARGS)

package: build
	@cd $(BUILD) && cpack -G DEB

sanitize:
	@$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOKAVANE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

clean:
	@rm -rf $(BUILD) build-sanitize
