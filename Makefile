# make demo: the main job on a simulated device.  make test: every test, plain and sanitized.
JOBS ?= 2
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD ?= build-windows
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# make test runs each fuzz target this long, so that a broken target fails there.
FUZZ_TEST_SECONDS ?= 3
SOAK_SEED ?= 1
SOAK_RUNS ?= 100
SOAK_DEVICES ?= 1000
SOAK_PORTS ?= 8

.PHONY: deps deps-core deps-unit build build-asan build-fuzz test test-fast test-plain test-asan test-fuzz fuzz soak demo demo-gui screenshot \
  bench clean windows test-windows screenshot-windows test-drivers station-soak

deps:
	@bash scripts/install-deps.sh all

deps-core:
	@bash scripts/install-deps.sh core

deps-unit:
	@bash scripts/install-deps.sh unit

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSTRA_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The unit layer alone (in memory, fake clock): seconds, for the edit-build-test loop.
test-fast: deps-unit
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target ostra_unit_tests
	cd $(BUILD) && ctest -L unit --output-on-failure -j$(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRA_FUZZ=ON -DOSTRA_GUI=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS)

test-fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) bash scripts/fuzz.sh $(FUZZ_BUILD)

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZ_BUILD)

# Many downloads against the simulated device with random faults; long, so not part of make test.
soak: build
	SOAK_SEED=$(SOAK_SEED) SOAK_RUNS=$(SOAK_RUNS) $(BUILD)/ostra-soak

# One station, SOAK_DEVICES devices plugged and pulled on SOAK_PORTS ports; make test runs a short one.
station-soak: build
	SOAK_SEED=$(SOAK_SEED) SOAK_DEVICES=$(SOAK_DEVICES) SOAK_PORTS=$(SOAK_PORTS) $(BUILD)/ostra-station-soak

test: test-plain test-asan test-fuzz test-package test-windows test-drivers

# The command line inside a small Linux guest on real drivers (USB serial adapter, 8250 UART); the
# distribution's kernel is fetched once into ~/.cache/ostra-drivers.
test-drivers: build
	@bash scripts/test-drivers.sh $(BUILD)

# Only what the demo runs: a fresh machine sees a device updated in a few minutes, not after every test.
demo: deps-core
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target ostra ostra-devsim ostra-mkimage
	@bash scripts/demo.sh $(BUILD)

demo-gui: build
	@bash scripts/demo-gui.sh $(BUILD)

screenshot: build
	@bash scripts/screenshot.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=/staging]; make package: the .deb, into out/.
PREFIX ?= /usr/local
.PHONY: install package test-package
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package: build
	cd $(BUILD) && cpack -G DEB -B "$(CURDIR)/out" && rm -rf "$(CURDIR)/out/_CPack_Packages"

test-package: build
	@bash scripts/test-package.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)

# Windows: cross-built with mingw-w64 into $(WIN_BUILD)/ (one static .exe per program) and the
# installer ostra-setup-VERSION.exe beside them.
windows: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DOSTRA_GUI=OFF >/dev/null
	cmake --build $(WIN_BUILD) -j$(JOBS)

test-windows: build windows
	@bash scripts/test-windows.sh $(BUILD) $(WIN_BUILD)
	@bash scripts/test-windows-setup.sh $(BUILD) $(WIN_BUILD)

screenshot-windows: build windows
	@bash scripts/screenshot-windows.sh $(BUILD) $(WIN_BUILD)
