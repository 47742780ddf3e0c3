# Notica. `make run` and `make test` install what is missing, build and go.
# A build with nothing to do prints nothing; `make test` prints failures and the summary.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps test-deps package-deps configure build run test bench install uninstall package fuzz clean

all: build

deps:
	@scripts/install-deps.sh run

test-deps:
	@scripts/install-deps.sh test

package-deps:
	@scripts/install-deps.sh package

# Configures once, or again when CMAKE_FLAGS change; afterwards the build tool reruns CMake itself.
configure:
	@scripts/configure.sh $(BUILD) $(CMAKE_FLAGS)

build: deps configure
	@scripts/build.sh $(BUILD) $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: test-deps build
	@scripts/test.sh $(BUILD) $(JOBS)

bench: test-deps build
	@scripts/bench.sh $(BUILD)

# libFuzzer targets, built with clang++ in build-fuzz; each runs FUZZ_SECONDS (default 60).
fuzz: test-deps
	@scripts/fuzz.sh

# Every install adds its files to $(BUILD)/installed-files.txt, which `make uninstall` reads (CMake's
# own install_manifest.txt is rewritten by every install, the package's too).
install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)" --strip >"$(BUILD)/install.log"
	@cat "$(BUILD)/install_manifest.txt" >>"$(BUILD)/installed-files.txt"
	@echo "Installed into $(DESTDIR)$(PREFIX); make uninstall removes it"

uninstall:
	@scripts/uninstall.sh $(BUILD)

# Prints the path of the .deb as its last line.
package: package-deps build
	@scripts/package.sh $(BUILD)

clean:
	@rm -rf $(BUILD)
