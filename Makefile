# Front door: `make run` and `make test` set up a fresh Debian machine themselves.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench profile install uninstall clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_WERROR=$(WERROR) \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

run: deps build
	@$(BUILD)/kestrion

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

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
