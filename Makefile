# Ostrelin: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean package

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/src/app/ostrelin

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j2 --timeout 600

bench: deps
	@bash scripts/install-deps.sh --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRELIN_BUILD_BENCH=ON -DOSTRELIN_BUILD_TESTS=OFF
	cmake --build build-bench
	bash bench/run.sh build-bench

# The Debian package (CPack): $(BUILD_DIR)/ostrelin_<version>_<arch>.deb
package: configure
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) build-bench
