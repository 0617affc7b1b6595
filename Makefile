# The studio's two commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= $(if $(filter true,$(CI)),ci,dev)
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24"

.PHONY: all deps build run test bench clean

all: build

deps:
	@tools/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@node tools/vendor.mjs

run: build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display found, starting the studio under a virtual X display (xvfb-run -a)"; \
	  tools/with-pulse $(XVFB) $(BUILD_DIR)/zelvora-lab; \
	else \
	  tools/with-pulse $(BUILD_DIR)/zelvora-lab; \
	fi

test: build
	@BUILD_DIR=$(BUILD_DIR) tools/run-tests

bench: build
	@BUILD_DIR=$(BUILD_DIR) tools/run-benches

clean:
	rm -rf build test-artifacts
