# Front door: `make run` and `make test` set up a fresh Debian machine themselves.
# ARCH=<one of KNOWN_ARCHS> cross-builds with Debian's cross compilers into
# build-<arch>, and the tests run there under qemu-user (i386: natively).
# `make help` lists the targets: each has its line from the `## ` after its
# name, and the lines that start with `## ` are printed as they stand.
# The architectures are the rows of scripts/lib/architectures, but for the
# build machine's own.
ARCH ?=
KNOWN_ARCHS := $(shell awk '!/^\#/ && NF && $$4 != "host" { print $$1 }' scripts/lib/architectures)
ifneq ($(ARCH),)
ifeq ($(filter $(ARCH),$(KNOWN_ARCHS)),)
$(error ARCH is one of $(KNOWN_ARCHS) (or not set, for this machine's own), not '$(ARCH)')
endif
BUILD ?= build-$(ARCH)
# What starts the target's programs (the build's test discovery, the suite,
# make run) finds the libraries of an architecture unpacked into a sysroot
# (scripts/lib/architectures) where qemu-user looks for them.
WITH_SYSROOT := scripts/with-sysroot $(ARCH)
# The headers alone are compiled by this machine's own build, with the same
# compiler and standard library.
ARCH_CMAKE_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(ARCH).cmake -DKESTRION_HEADER_CHECK=OFF
endif
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: help all deps test-deps bench-deps configure build run test bench profile installable install uninstall clean

all: build ## the same as build

help: ## lists every target, one a line
	@awk '/^[a-z][a-z-]*:.*## / { name = $$1; sub(/:.*/, "", name); text = $$0; sub(/^[^#]*## /, "", text); \
		printf "make %-22s %s\n", name, text; next } /^## / { sub(/^## /, ""); print }' $(MAKEFILE_LIST) | \
		sed 's/<archs>/$(KNOWN_ARCHS)/'

deps: ## installs the Debian packages that building and running need
	@scripts/install-deps $(ARCH)

test-deps: ## the same and what the tests need too
	@scripts/install-deps --tests $(ARCH)

bench-deps: ## the same as deps and what bench and profile need
	@scripts/install-deps --bench $(ARCH)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(ARCH_CMAKE_FLAGS) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja ## configures build (or build-<arch>)

build: configure ## builds the program and, where GoogleTest is installed, the tests
	$(WITH_SYSROOT) cmake --build $(BUILD)

run: deps configure ## installs what it needs, builds the program alone, shows the summary
	cmake --build $(BUILD) --target kestrion
	@$(WITH_SYSROOT) $(BUILD)/kestrion

# Under qemu-user, posix_spawn's vfork is emulated with fork, and that fork
# now and then deadlocks in the child while other threads of the parent start
# threads, as the window-manager scan does over a listing of 200 processes or
# more. So the emulated suite runs in a PID namespace of its own, where the
# listing holds only the tests' own processes; where namespaces are refused it
# runs as it is.
ifneq ($(filter-out i386,$(ARCH)),)
TEST_PREFIX = $(shell unshare --pid --fork --mount-proc true 2>/dev/null && echo unshare --pid --fork --kill-child --mount-proc)
endif

# A build directory configured before GoogleTest was installed has no tests:
# configuring it again finds them.
test: test-deps configure ## installs what they need, builds, runs every test; CI=true: -Werror
	@[ -e $(BUILD)/CTestTestfile.cmake ] || cmake -S . -B $(BUILD) -DKESTRION_TESTS=ON
	$(WITH_SYSROOT) cmake --build $(BUILD)
	$(TEST_PREFIX) $(WITH_SYSROOT) ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

bench: bench-deps configure ## a default run's cost against $SHELL --version and the floor
	cmake --build $(BUILD) --target kestrion
	@scripts/bench $(BUILD)/kestrion

profile: bench-deps configure ## the functions that execute the most instructions (callgrind)
	cmake --build $(BUILD) --target kestrion
	@scripts/profile $(BUILD)/kestrion

# What make install installs, and no test: after `make run`, `sudo make
# install` builds nothing as root but the manual page and the package docs.
installable: configure ## builds the program, the manual page and the docs make install installs
	cmake --build $(BUILD) --target kestrion kestrion_manpage kestrion_package_docs

install: installable ## installs under PREFIX (/usr/local), staged under DESTDIR
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The folders that are kestrion's alone go too, once they are empty.
uninstall: ## removes what make install put there (the same PREFIX)
	rm -f $(DESTDIR)$(PREFIX)/bin/kestrion
	rm -f $(DESTDIR)$(PREFIX)/share/man/man1/kestrion.1.gz $(DESTDIR)$(PREFIX)/share/man/man1/kestrion.1
	rm -f $(DESTDIR)$(PREFIX)/share/doc/kestrion/config.example.json
	rm -f $(DESTDIR)$(PREFIX)/share/doc/kestrion/copyright $(DESTDIR)$(PREFIX)/share/doc/kestrion/changelog.gz
	rm -f $(DESTDIR)$(PREFIX)/share/kestrion/config.schema.json
	for d in $(DESTDIR)$(PREFIX)/share/doc/kestrion $(DESTDIR)$(PREFIX)/share/kestrion; do \
		if [ -d "$$d" ]; then rmdir --ignore-fail-on-non-empty "$$d"; fi; \
	done

clean: ## removes build (or build-<arch>)
	rm -rf $(BUILD)

## ARCH=<arch>, one of <archs>, cross-builds into build-<arch>:
## make run ARCH=<arch>        the program built for <arch>, run under qemu-user
## make build ARCH=<arch>      everything built for <arch>
## make test ARCH=<arch>       the whole suite built for <arch>, run under qemu-user (i386: natively)

# Further targets (reliability gates, packaging) in their own files.
-include $(wildcard mk/*.mk)

# Timings under the emulator say nothing of the hardware, and the gates build
# for this machine whatever ARCH says. Checked once every file is read, so
# that mk/gates.mk's GATES is known.
NATIVE_ONLY := bench profile gates $(GATES)
ifneq ($(ARCH),)
ifneq ($(filter $(NATIVE_ONLY),$(MAKECMDGOALS)),)
$(error make $(filter $(NATIVE_ONLY),$(MAKECMDGOALS)): natively only, leave out ARCH)
endif
endif
