# Ostrelin: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test soak check hooks test-asan fuzz bench clean package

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

# The whole program under random user actions for SOAK_SECONDS, killed and restarted at random
# moments, its store and windows checked after every restart (soak/). SOAK_SEED replays a run.
# SOAK_MODE=sync: two computers with sync on, sharing one folder, each killed and restarted, their
# diaries compared once both have read everything; SOAK_MODE=sync-courier: a folder each, with files
# carried between them as sync engines carry them.
SOAK_SECONDS ?= 120
SOAK_MODE ?=
soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) $(if $(SOAK_SEED),SOAK_SEED=$(SOAK_SEED)) $(if $(SOAK_MODE),SOAK_MODE=$(SOAK_MODE)) \
		$(BUILD_DIR)/soak/ostrelin-soak

# The tree's own rules: includes keep to the layers (docs/architecture.md), every file is
# formatted as .clang-format says (`bash scripts/check-format.sh --fix` formats them), and
# clang-tidy finds nothing with the checks of .clang-tidy. clang-tidy reads the build's compile
# commands and the files moc writes, so the build comes first (make test then has nothing to do).
check:
	@bash scripts/install-deps.sh --check
	bash scripts/check-layers.sh
	bash scripts/check-format.sh
	$(MAKE) build
	BUILD_DIR=$(BUILD_DIR) bash scripts/check-tidy.sh

# A pre-commit hook that runs `make check` in this clone (`git commit --no-verify` skips it once).
hooks:
	git config core.hooksPath scripts/hooks

# The whole test suite again, built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; any finding fails its test. -O1 keeps the build and the run short.
# The build runs its own tools (the manual is typeset at build time): no leak report there.
ASAN_BUILD_DIR ?= build-asan
SANITIZER_ENV = \
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0

test-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
		-DOSTRELIN_SANITIZE=ON $(CMAKE_FLAGS)
	ASAN_OPTIONS=detect_leaks=0 cmake --build $(ASAN_BUILD_DIR)
	cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j2 --timeout 900

# libFuzzer targets (fuzz/), each run for FUZZ_SECONDS; crashing inputs land in build-fuzz/artifacts/.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

bench: deps
	@bash scripts/install-deps.sh --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRELIN_BUILD_BENCH=ON -DOSTRELIN_BUILD_TESTS=OFF
	cmake --build build-bench
	bash bench/run.sh build-bench

# The Debian package (CPack): $(BUILD_DIR)/ostrelin_<version>_<arch>.deb
package: configure
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) build-bench $(ASAN_BUILD_DIR) build-fuzz
