# The two commands a user needs: `make run` and `make test`.
# Everything else here is for developers.

PRESET ?= release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI sets WERROR=ON so that any compiler warning fails the build.
WERROR ?= OFF

.PHONY: deps configure build run test test-asan test-tsan bench fuzz screenshot soak demo clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@scripts/run-app.sh build/bin/ostrel-bandpass

test: build
	@scripts/run-tests.sh $(PRESET)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

bench: build
	@build/bin/ostrel-bench

fuzz: deps
	@scripts/run-fuzz.sh $${FUZZ_SECONDS:-60}

screenshot: build
	@scripts/screenshot.sh build/bin/ostrel-bandpass docs/screenshot.png

# The soak runs against its own JACK server: SOAK_SECONDS (default 600) of live
# stream at 10001 taps after SOAK_CYCLES (default 200) connects and disconnects.
soak: build
	@scripts/soak.sh $(if $(filter release,$(PRESET)),build,build-$(PRESET))

# The program with a JACK server and a test signal, no sound card needed.
demo: build
	@scripts/demo.sh $(if $(filter release,$(PRESET)),build,build-$(PRESET))/bin/ostrel-bandpass

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
