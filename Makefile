# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands a user needs: `make run` and `make test`.
# Everything else here is for developers.

PRESET ?= release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI sets WERROR=ON so that any compiler warning fails the build.
WERROR ?= OFF
# Where `make install` puts the program: PREFIX/bin, PREFIX/share/...
PREFIX ?= /usr/local

BUILD_DIR := $(if $(filter release,$(PRESET)),build,build-$(PRESET))

# What each target asks of the machine (scripts/install-deps.sh) and of the build
# tree. A tree that `make run`, `make demo`, `make screenshot`, `make install` or
# `make package` configures first holds only what installs: the programs and their
# files (and the screenshot tool), no tests or benchmark, which need more packages
# and most of the build time. `make build` and `make test` turn those on in the
# same tree, and the targets above then leave the tree as they find it.
PROGRAM_TREE = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DOSTREL_PROGRAM_ONLY=ON)
run: DEPS = run
run: TREE = $(PROGRAM_TREE)
demo screenshot: DEPS = run demo
demo screenshot: TREE = $(PROGRAM_TREE)
install package: DEPS = run install
install package: TREE = $(PROGRAM_TREE)
DEPS ?= test
TREE ?= -DOSTREL_PROGRAM_ONLY=OFF

.PHONY: deps configure build run test test-asan test-tsan bench fuzz screenshot soak demo \
	install uninstall package clean

deps:
	@scripts/install-deps.sh $(DEPS)

configure: deps
	@cmake --preset $(PRESET) -DOSTREL_WERROR=$(WERROR) $(TREE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The programs that `make run` and `make demo` build beside the window, into
# $(BUILD_DIR)/bin. `make run` builds them while the window runs, so that the
# window shows as soon as its own program is built, and with them the manual
# pages of all three, into $(BUILD_DIR)/data, to read before anything is
# installed (man -l).
PROGRAMS_BESIDE = ostrel-render ostrel-live
MAN_PAGES = ostrel-man-pages

run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ostrel-bandpass
	@scripts/run-app.sh --build-beside $(BUILD_DIR) "$(PROGRAMS_BESIDE) $(MAN_PAGES)" \
		$(BUILD_DIR)/bin/ostrel-bandpass

test: build
	@scripts/run-tests.sh $(PRESET)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

bench: build
	@$(BUILD_DIR)/bin/ostrel-bench

fuzz: deps
	@scripts/run-fuzz.sh $${FUZZ_SECONDS:-60}

# The window during the demo, with the filter on, as the README shows it.
screenshot: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ostrel-screenshot
	@scripts/screenshot.sh $(BUILD_DIR)/bin/ostrel-screenshot docs/screenshot.png

# The soak runs against its own JACK server: SOAK_SECONDS (default 600) of live
# stream at 10001 taps after SOAK_CYCLES (default 200) connects and disconnects.
soak: build
	@scripts/soak.sh $(BUILD_DIR)

# The program with a JACK server and a test signal, no sound card needed.
demo: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ostrel-bandpass $(PROGRAMS_BESIDE)
	@scripts/demo.sh $(BUILD_DIR)/bin/ostrel-bandpass

# Every install (and CPack, and the install test) rewrites CMake's
# install_manifest.txt; what `make install` installed is gathered from it into
# INSTALLED_FILES, which `make uninstall` removes again.
INSTALLED_FILES = $(BUILD_DIR)/installed_files.txt

install: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@{ cat $(INSTALLED_FILES) 2>/dev/null || true; cat $(BUILD_DIR)/install_manifest.txt; echo; } | \
		sed '/^$$/d' | sort -u >$(INSTALLED_FILES).new && mv $(INSTALLED_FILES).new $(INSTALLED_FILES)

# Removes what `make install` installed from this build tree, as its install
# manifests listed it.
uninstall:
	@scripts/uninstall.sh $(INSTALLED_FILES)

# A Debian package of the program, ostrel-render and their desktop files.
package: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
