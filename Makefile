# make demo: the main job on a simulated device.  make test: every test, plain and sanitized.
JOBS ?= 2
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: deps build build-asan test test-plain test-asan demo demo-gui screenshot bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSTRA_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS)

test: test-plain test-asan test-package

demo: build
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
	rm -rf $(BUILD) $(ASAN_BUILD)
