# Two commands do all the set-up on a fresh Debian machine:
#   make run KEY=...   build and run orvex with that key (no KEY: no argument)
#   make test          build and run every test
# Both install missing Debian packages first (scripts/install-deps), as do
# make bench and make deb; make and make install never install packages.

BUILD := build

# Prerequisites are made in their order: the packages before the build.
.NOTPARALLEL:
.PHONY: all configure build build-orvex run test bench deb install clean deps-build deps-test deps-bench deps-deb

all: build

deps-build:
	@scripts/install-deps build
deps-test:
	@scripts/install-deps test
deps-bench:
	@scripts/install-deps bench
deps-deb:
	@scripts/install-deps deb

# Build output goes to standard error, so `make run` prints the password alone.
configure:
	@cmake --preset default >&2
build: configure
	@cmake --build --preset default >&2
# What `make run` runs, and nothing else: no test or benchmark program.
build-orvex: configure
	@cmake --build --preset default --target orvex >&2

# KEY reaches the shell through the environment, never through the recipe
# text, so quotes, blanks and $(...) in it stay part of the key.
run: deps-build build-orvex
	@$(if $(filter undefined,$(origin KEY)),$(BUILD)/bin/orvex,$(BUILD)/bin/orvex "$$KEY")

test: deps-test build
	@ctest --preset default

bench: deps-bench build
	@bench/run-all $(BUILD)

# The .deb files land in build-deb/, checked by lintian.
deb: deps-deb
	@scripts/build-deb build-deb

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) build-debug build-release build-deb
