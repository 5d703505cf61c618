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

# What scripts/install-deps installs before a target: the packages the build needs, plus those of the tests or the
# package where the target needs them. NO_DEPS=1 (a packager's build with everything in place) installs nothing.
DEPS ?= build

.PHONY: all deps configure build test bench screenshots run package sanitize format format-check clean

all: build

deps:
	@$(if $(NO_DEPS),true,scripts/install-deps $(DEPS))

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIGURE_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, with the benchmarks' and fuzz targets' short runs among them, after the format check.
test: CONFIGURE_FLAGS = -DBUILD_TESTING=ON -DTOKAVANE_BUILD_BENCH=ON -DTOKAVANE_BUILD_FUZZ=ON -DTOKAVANE_WERROR=$(WERROR)
test: DEPS = build test
test: format-check build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: CONFIGURE_FLAGS = -DTOKAVANE_BUILD_BENCH=ON
bench: DEPS = build test
bench: build
	@$(BUILD)/bench/tokavane_bench

# PNGs of the popover's tabs and the settings window in $(BUILD)/screenshots, to be looked at.
screenshots: CONFIGURE_FLAGS = -DBUILD_TESTING=ON
screenshots: DEPS = build test
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target screenshots

# Only the program: the tests, benchmarks and fuzz targets are not needed to start it, nor are their packages.
run: CONFIGURE_FLAGS = -DBUILD_TESTING=OFF
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tokavane
	@$(BUILD)/src/app/tokavane $(ARGS)

package: DEPS = build package
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB
	@rc=0; lintian --fail-on error $(PACKAGE_BUILD)/tokavane_*.deb >$(PACKAGE_BUILD)/lintian.log 2>&1 || rc=$$?; \
		grep -v '^running with root privileges' $(PACKAGE_BUILD)/lintian.log || true; \
		[ $$rc -eq 0 ] || { echo "package: lintian finds errors in the package (above)" >&2; exit 1; }

sanitize:
	@$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOKAVANE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

# Outside a git checkout there is no list of sources, and nothing is formatted or checked.
format: DEPS = build test
format: deps
	@$(if $(FORMAT_FILES),$(CLANG_FORMAT) -i $(FORMAT_FILES),true)

format-check: DEPS = build test
format-check: deps
	@$(if $(FORMAT_FILES),$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES),true) || \
		{ echo "format-check: the sources above are not formatted; run make format" >&2; exit 1; }

clean:
	@rm -rf $(BUILD) $(PACKAGE_BUILD) build-sanitize
