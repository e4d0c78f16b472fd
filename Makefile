# The two set-up commands of README.md live here.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all setup build install demo test tidy bench fuzz clean

all: build

# The Debian packages the build and the tests need (apt-get, once).
setup:
	sh tools/setup.sh

# The user build: build/morvdbb and build/morvfind (no tests, no GoogleTest).
build: setup
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build build -j $(JOBS)

# Installs the user build under $(PREFIX) (default /usr/local), inside
# $(DESTDIR) when one is given: the programs, the manual pages, the bash
# completion.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build

# Builds, makes a demo collection under demo/ and runs a catalogue build on it.
demo: build
	python3 tools/demo.py

# The test configuration (AddressSanitizer + UBSan) and every test, then
# the ThreadSanitizer configuration and the tests that start threads, then
# clang-tidy's checks (.clang-tidy) over src/ and the formatting
# (.clang-format) of every C++ file.
test: build
	cmake -S . -B build-test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=ON -DMORV_WERROR=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DMORV_TSAN=ON -DMORV_WERROR=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads
	JOBS=$(JOBS) sh tools/tidy.sh build-test
	sh tools/format-check.sh

# clang-tidy over src/ (.clang-tidy); counts the findings by folder.
tidy:
	sh tools/tidy.sh

# Benchmarks against named peers (see README.md).
bench:
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DMORV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	sh bench/run_all.sh build-bench

fuzz:
	sh fuzz/run.sh

clean:
	rm -rf build build-test build-tsan build-tidy build-bench build-fuzz demo
