# Every target installs what is missing first (scripts/install-deps).
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja
BUILD_DIR := build
TEST_DIR := build-test
FUZZ_DIR := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all deps build run package package-test test test-build unit-test browser-test fuzz fuzz-smoke fuzz-build bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARNWELL_TESTS=OFF

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tarnwell

# The Debian package of the release build: build/tarnwell_{version}_{arch}.deb.
package: build
	rm -f $(BUILD_DIR)/tarnwell_*.deb
	cd $(BUILD_DIR) && cpack -G DEB

# Checks the package without installing it (scripts/package-test).
package-test: package
	scripts/package-test $(BUILD_DIR)/tarnwell_*.deb

# One clang build serves the tests and the fuzz smoke run: everything under
# AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets
# linked against the same objects, so CI compiles the core once.
$(TEST_DIR)/build.ninja:
	CXX=clang++ CC=clang cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DTARNWELL_SANITIZE=ON -DTARNWELL_FUZZ=ON

test-build: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

unit-test: test-build
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# Pages of the real server in Debian's chromium, driven by Playwright. npm
# installs Playwright and the Node.js that runs the tests (scripts/browser-node).
tests/browser/node_modules/.package-lock.json: tests/browser/package-lock.json
	cd tests/browser && npm ci --no-audit --no-fund --silent

browser-test: unit-test tests/browser/node_modules/.package-lock.json
	TARNWELL_BINARY=$(CURDIR)/$(TEST_DIR)/tarnwell scripts/browser-node --test $(wildcard tests/browser/*.test.mjs)

test: unit-test browser-test fuzz-smoke package-test

$(FUZZ_DIR)/build.ninja:
	CXX=clang++ CC=clang cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNWELL_SANITIZE=ON -DTARNWELL_FUZZ=ON -DTARNWELL_TESTS=OFF -DTARNWELL_DESKTOP=OFF

fuzz-build: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# The smoke run uses the test build's fuzz targets; `make fuzz` an optimised build of its own.
fuzz-smoke: test-build
	scripts/run-fuzzers $(TEST_DIR) $(FUZZ_SMOKE_SECONDS)

bench: build
	bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(FUZZ_DIR)
