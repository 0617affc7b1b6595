# The studio's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= $(if $(filter true,$(CI)),ci,dev)
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24"
# `make build` builds the studio alone; `make test` adds the test programs, under CI every target.
TEST_TARGETS := $(if $(filter true,$(CI)),all,zl_test_programs)

.PHONY: all deps build run test lint bench clean check-sanitize

all: build

deps:
	@tools/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target zelvora-lab
	@node tools/vendor.mjs
	@node tools/narration.mjs
	@node tools/module-preload.mjs

run: build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display found, starting the studio under a virtual X display (xvfb-run -a)"; \
	  tools/with-pulse $(XVFB) $(BUILD_DIR)/zelvora-lab; \
	else \
	  tools/with-pulse $(BUILD_DIR)/zelvora-lab; \
	fi

test: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(TEST_TARGETS)
	@BUILD_DIR=$(BUILD_DIR) tools/run-tests

# The host unit tier under AddressSanitizer and UBSan, in a build folder of its own.
SAN_JOBS ?= 4
check-sanitize: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan --target zl_tests -j $(SAN_JOBS)
	@ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir build/asan -L unit -j $(SAN_JOBS) --output-on-failure

# ESLint over every JavaScript file, the page's import layers and cycles, and the C++ format.
CXX_SOURCES = $(shell git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/host/*.cpp' 'tests/host/*.hpp' \
  'tests/gui/*.cpp' 'tests/gui/*.hpp' 'bench/*.cpp')
lint: deps
	@test -f scripts/version.js || cmake --preset $(PRESET) >/dev/null
	@node tools/vendor.mjs
	@npx --no-install eslint --max-warnings 0 .
	@npx --no-install depcruise scripts --config .dependency-cruiser.cjs
	@node tools/check-includes.mjs
	@clang-format --dry-run -Werror $(CXX_SOURCES)
	@echo "lint: eslint, import layers, include layers and clang-format passed"

bench: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target zl_bench_programs
	@BUILD_DIR=$(BUILD_DIR) tools/run-benches

clean:
	rm -rf build test-artifacts
