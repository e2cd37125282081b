# Packaging: the Debian package, removing an installation, the README picture.
.PHONY: deb package-deps uninstall-extra readme-picture

package-deps: ## the same as deps and what making the package needs
	@scripts/install-deps --package $(ARCH)

# The package installs under /usr whatever PREFIX says; it lands in $(BUILD).
deb: package-deps build ## the Debian package, in build (or build-<arch>)
	cd $(BUILD) && cpack -G DEB

# A prerequisite of `uninstall`: removes what `make install` put beside the
# binary, and the directories of our own once they are empty.
uninstall: uninstall-extra
uninstall-extra: ## the part of uninstall beside the binary
	rm -f $(DESTDIR)$(PREFIX)/share/man/man1/kestrion.1.gz $(DESTDIR)$(PREFIX)/share/man/man1/kestrion.1
	rm -f $(DESTDIR)$(PREFIX)/share/doc/kestrion/config.example.json
	rm -f $(DESTDIR)$(PREFIX)/share/doc/kestrion/copyright $(DESTDIR)$(PREFIX)/share/doc/kestrion/changelog.gz
	rm -f $(DESTDIR)$(PREFIX)/share/kestrion/config.schema.json
	for d in $(DESTDIR)$(PREFIX)/share/doc/kestrion $(DESTDIR)$(PREFIX)/share/kestrion; do \
		if [ -d "$$d" ]; then rmdir --ignore-fail-on-non-empty "$$d"; fi; \
	done

# docs/screenshot.svg, from a run of the program as built now.
readme-picture: build ## docs/screenshot.svg, from a run of the program as built now
	scripts/readme-picture --binary $(BUILD)/kestrion --output docs/screenshot.svg
