# Reliability gates, each in a build directory of its own:
#   make asan      the whole CTest suite built with AddressSanitizer and UBSan
#   make memcheck  build/kestrion under valgrind: default, configured and error runs
#   make fuzz      every libFuzzer target for FUZZ_SECONDS from its seed corpus
#   make gates     all three
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc)
FUZZ_TARGETS ?=
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
# Tests that mount a fixture /proc over the real one cannot run under the
# sanitizers: their runtime reads /proc/self at start and LeakSanitizer reads
# /proc/<pid>/task at exit. They run in `make test`.
ASAN_CTEST_EXCLUDE ?= ^SandboxedWindowManager[.]

.PHONY: gates asan memcheck fuzz

gates: asan memcheck fuzz

asan: deps
	@scripts/gates/install-gate-deps asan
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DKESTRION_SANITIZE=ON -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$$(nproc) $(if $(ASAN_CTEST_EXCLUDE),-E '$(ASAN_CTEST_EXCLUDE)')

memcheck: deps build
	@scripts/gates/install-gate-deps memcheck
	scripts/gates/memcheck $(BUILD)/kestrion

fuzz: deps
	@scripts/gates/install-gate-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DKESTRION_SANITIZE=ON -DKESTRION_FUZZ=ON -DKESTRION_TESTS=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
	cmake --build $(FUZZ_BUILD) --target kestrion_fuzzers
	scripts/gates/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)
