# Front door: `make run` and `make test` set up a fresh Debian machine themselves.
# ARCH=arm64 or ARCH=armhf cross-builds with Debian's cross compilers into
# build-<arch>, and the tests run there under qemu-user.
ARCH ?=
ifneq ($(ARCH),)
ifeq ($(filter $(ARCH),arm64 armhf),)
$(error ARCH is arm64 or armhf (or not set, for this machine's own), not '$(ARCH)')
endif
BUILD ?= build-$(ARCH)
ARCH_CMAKE_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(ARCH).cmake
# Timings under the emulator say nothing of the hardware, and the gates build
# for this machine whatever ARCH says.
ifneq ($(filter bench profile gates asan tsan memcheck fuzz limits,$(MAKECMDGOALS)),)
$(error make $(filter bench profile gates asan tsan memcheck fuzz limits,$(MAKECMDGOALS)): natively only, leave out ARCH)
endif
endif
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench profile install uninstall clean

all: build

deps:
	@scripts/install-deps $(ARCH)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(ARCH_CMAKE_FLAGS) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

run: deps build
	@$(BUILD)/kestrion

# Under qemu-user, posix_spawn's vfork is emulated with fork, and that fork
# now and then deadlocks in the child while other threads of the parent start
# threads, as the window-manager scan does over a listing of 200 processes or
# more. So the emulated suite runs in a PID namespace of its own, where the
# listing holds only the tests' own processes; where namespaces are refused it
# runs as it is.
ifneq ($(ARCH),)
TEST_PREFIX = $(shell unshare --pid --fork --mount-proc true 2>/dev/null && echo unshare --pid --fork --kill-child --mount-proc)
endif

test: deps build
	$(TEST_PREFIX) ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

bench: deps build
	@scripts/bench $(BUILD)/kestrion

profile: deps build
	@scripts/profile $(BUILD)/kestrion

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/kestrion

clean:
	rm -rf $(BUILD)

# Further targets (reliability gates, packaging) in their own files.
-include $(wildcard mk/*.mk)
