# SPDX-License-Identifier: GPL-3.0-or-later
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# make test builds with warnings as errors; WERROR=OFF lets a new compiler's warnings through.
WERROR ?= ON
PACKAGE_BUILD ?= $(BUILD)-package

CLANG_FORMAT ?= clang-format-14
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

# The distribution's hardening flags (stack protector, fortify, relro, now) for the package build.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

# The build's own progress lines are enough; no "Entering directory" for every sub-make.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test bench screenshots run package sanitize format format-check clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIGURE_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, with the benchmarks' and fuzz targets' short runs among them, after the format check.
test: CONFIGURE_FLAGS = -DBUILD_TESTING=ON -DTOKAVANE_BUILD_BENCH=ON -DTOKAVANE_BUILD_FUZZ=ON -DTOKAVANE_WERROR=$(WERROR)
test: format-check build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: CONFIGURE_FLAGS = -DTOKAVANE_BUILD_BENCH=ON
bench: build
	@$(BUILD)/bench/tokavane_bench

# PNGs of the popover's tabs and the settings window in $(BUILD)/screenshots, to be looked at.
screenshots: CONFIGURE_FLAGS = -DBUILD_TESTING=ON
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target screenshots

# Only the program: the tests, benchmarks and fuzz targets are not needed to start it.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tokavane
	@$(BUILD)/src/app/tokavane $(ARGS)

package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB

sanitize:
	@$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOKAVANE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

# Outside a git checkout there is no list of sources, and nothing is formatted or checked.
format: deps
	@$(if $(FORMAT_FILES),$(CLANG_FORMAT) -i $(FORMAT_FILES),true)

format-check: deps
	@$(if $(FORMAT_FILES),$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES),true) || \
		{ echo "format-check: the sources above are not formatted; run make format" >&2; exit 1; }

clean:
	@rm -rf $(BUILD) $(PACKAGE_BUILD) build-sanitize
