# Reliability gates, each in a build directory of its own:
#   make asan      the whole CTest suite built with AddressSanitizer and UBSan
#   make tsan      the whole CTest suite built with ThreadSanitizer
#   make memcheck  build/kestrion under valgrind: default, configured and error runs
#   make fuzz      every libFuzzer target for FUZZ_SECONDS from its seed corpus
#   make limits    build/kestrion under every resource limit, and with FIFOs,
#                  devices and folders for its files (LIMITS_ROWS: a filter)
#   make distro-flags  the whole suite built with the flags other
#                  distributions build packages with, in build-distro-flags
#   make gates     all six
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc)
FUZZ_TARGETS ?=
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
LIMITS_ROWS ?=
DISTRO_FLAGS_BUILD ?= build-distro-flags
# Fedora's and Arch's defaults, which add to Debian's: link-time
# optimisation, the stricter fortify level, the C++ library's bounds checks
# (an index past a container's end aborts) and the control-flow protection.
DISTRO_FLAGS ?= -O2 -flto=auto -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS -fstack-protector-strong \
	-fstack-clash-protection -fcf-protection -fno-plt -Wformat -Werror=format-security
# The package tests build the package through debian/, with Debian's own
# flags, so they would test nothing of these; the README's commands run the
# same suite again.
DISTRO_FLAGS_CTEST_EXCLUDE ?= ^package[.](deb|lintian|reproducible|readme_commands)
# Tests that mount a fixture /proc over the real one cannot run under the
# sanitizers: their runtime reads /proc/self at start and LeakSanitizer reads
# /proc/<pid>/task at exit. They run in `make test`. So does the test of the
# README's commands: it runs each test layer whole, those tests among them.
ASAN_CTEST_EXCLUDE ?= ^(SandboxedWindowManager|SandboxedSmallStack)[.]|^package[.]readme_commands$$
# ThreadSanitizer's runtime reads /proc/self/maps and /proc/self/exe at start:
# the same tests are left out for the same reason.
# A TSan build of kestrion under a file-size limit of 0 still ends by
# SIGXFSZ: the sanitizer's runtime writes a file of its own while it starts,
# before main sets its handler. That test runs in `make test` and `make asan`.
# The check of every pci.ids pair against libpci runs on one thread, so
# ThreadSanitizer has nothing to look for in it, and under its runtime it
# takes 2.5 minutes of a core; it runs in `make test`, `make asan`
# and every architecture's suite.
TSAN_CTEST_EXCLUDE ?= ^(SandboxedWindowManager|SandboxedSmallStack)[.]|^package[.]readme_commands$$|^SandboxedFileLimits[.]AFileSizeLimitOnTheCache|^PciIdsInstalled[.]EveryPairAsPciLookupNameGivesIt$$
# The first report ends the process that has it, with status 66. The children
# the tests run get an environment of the test's own making, without these
# options: a report there still shows on their standard error and turns their
# exit status into 66, which the tests compare.
TSAN_OPTIONS_GATE ?= halt_on_error=1:exitcode=66:second_deadlock_stack=1

# Each builds for this machine whatever ARCH says: the Makefile refuses them with ARCH.
GATES := asan tsan memcheck fuzz limits distro-flags

.PHONY: gates $(GATES)

## 
## Reliability gates, natively only, each in a build directory of its own:
gates: $(GATES) ## the six reliability gates below (CI runs all but distro-flags)

asan: test-deps ## the whole suite built with AddressSanitizer and UBSan, in build-asan
	@scripts/gates/install-gate-deps asan
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DKESTRION_SANITIZE=ON -DKESTRION_HEADER_CHECK=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$$(nproc) $(if $(ASAN_CTEST_EXCLUDE),-E '$(ASAN_CTEST_EXCLUDE)')

# GCC 12's runtime stops with "unexpected memory mapping" where the kernel
# randomises mappings with more than 28 bits (vm.mmap_rnd_bits). setarch -R
# turns randomisation off for ctest; the setting is inherited through fork
# and exec, so every test and the build-tsan/kestrion that the sandboxed
# children start run without it too.
tsan: test-deps ## the whole suite built with ThreadSanitizer, in build-tsan
	@scripts/gates/install-gate-deps tsan
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DKESTRION_SANITIZE_THREAD=ON -DKESTRION_HEADER_CHECK=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
	cmake --build $(TSAN_BUILD)
	TSAN_OPTIONS=$(TSAN_OPTIONS_GATE) setarch -R \
		ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$$(nproc) $(if $(TSAN_CTEST_EXCLUDE),-E '$(TSAN_CTEST_EXCLUDE)')

memcheck: deps build ## build/kestrion under valgrind: default, configured and error runs
	@scripts/gates/install-gate-deps memcheck
	scripts/gates/memcheck $(BUILD)/kestrion

limits: deps build ## kestrion under every resource limit, FIFOs and devices as its files
	@scripts/gates/install-gate-deps limits
	scripts/gates/limits --binary $(BUILD)/kestrion $(LIMITS_ROWS)

fuzz: deps ## each libFuzzer target FUZZ_SECONDS (60) from its corpus, in build-fuzz
	@scripts/gates/install-gate-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DKESTRION_SANITIZE=ON -DKESTRION_FUZZ=ON -DKESTRION_TESTS=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g
	cmake --build $(FUZZ_BUILD) --target kestrion_fuzzers
	scripts/gates/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The flags reach the link too (CMake links with CMAKE_CXX_FLAGS), so the
# link-time optimisation is whole.
distro-flags: test-deps ## the suite built with Fedora's and Arch's flags, in build-distro-flags
	cmake -S . -B $(DISTRO_FLAGS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		"-DCMAKE_C_FLAGS=$(DISTRO_FLAGS)" "-DCMAKE_CXX_FLAGS=$(DISTRO_FLAGS)"
	cmake --build $(DISTRO_FLAGS_BUILD)
	ctest --test-dir $(DISTRO_FLAGS_BUILD) --output-on-failure -j$$(nproc) -E '$(DISTRO_FLAGS_CTEST_EXCLUDE)'
