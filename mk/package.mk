# Packaging: the Debian package, its changelog, the README picture.
.PHONY: dist pkg-arch pkg-rpm pkg-nix deb package-deps autopkgtest chroot-test fresh-chroot-test chroot-cross-test debian-changelog readme-picture

## 
## Packaging:
package-deps: ## the same as deps and what making the package needs
	@scripts/install-deps --package $(ARCH)

# The release tarball, from the commit checked out (docs/releases.md).
dist: ## build/kestrion-VERSION.tar.gz and its .sha256, VERSION from CHANGELOG.md
	scripts/dist $(BUILD)

# The recipes of other distributions (packaging/), each built with Debian
# 13's own tool for it in a fresh Debian 13 chroot (scripts/recipe-build),
# its suite included; the packages land in $(BUILD). Needs root and Debian's
# package mirror.
pkg-arch: ## the Arch package, by makepkg with Arch's flags, installed and run (root)
	scripts/recipe-build arch $(BUILD)

pkg-rpm: ## the RPM, by rpmbuild with Fedora's flags, rpmlint, installed, run (root)
	scripts/recipe-build rpm $(BUILD)

pkg-nix: ## packaging/nix/package.nix parsed and evaluated against stand-ins (root)
	scripts/recipe-build nix $(BUILD)

# The source package and the binary packages, made through debian/ by
# dpkg-buildpackage (-a$(ARCH) for ARCH=), the test suite included unless
# DEB_BUILD_OPTIONS says nocheck; they land in $(BUILD). The package installs
# under /usr whatever PREFIX says.
deb: package-deps ## the source and binary Debian packages, in build (ARCH=: build-<arch>)
	scripts/build-deb $(if $(ARCH),--arch $(ARCH)) $(BUILD)

# autopkgtest's null testbed installs the package on this machine, and needs root.
autopkgtest: deb ## debian/tests run against the package installed here
	autopkgtest $(BUILD)/kestrion_*_$$(dpkg --print-architecture).changes -- null

# Where Debian builds: a fresh chroot of RELEASE (bookworm, or trixie for
# Debian 13), whose / is not a mount point, as root and as an ordinary user
# (CHROOT_BUILDERS=builder: the user alone), then lintian and an install
# there; CXX=clang++ (trixie) builds with clang, on the command line only: a
# CXX in the environment names this machine's compiler, not the chroot's.
# Needs root and Debian's package mirror.
RELEASE ?= bookworm
chroot-test: package-deps ## the package and its suite built in a RELEASE chroot, by root and a user
	RELEASE=$(RELEASE) CXX=$(if $(filter command line,$(origin CXX)),$(CXX),g++) KESTRION_WERROR=$(WERROR) scripts/chroot-build

# A newcomer's first two commands on a machine with only git, make and sudo:
# a fresh minimal RELEASE chroot, as root. Needs root and Debian's package
# mirror; the two commands install everything else there.
fresh-chroot-test: package-deps ## make run and make test as root in a minimal RELEASE chroot
	RELEASE=$(RELEASE) scripts/fresh-chroot-test

# `make test ARCH=` as root in a Debian 13 chroot, made once and cached, for
# an architecture whose packages this machine's release may lack (riscv64,
# from Debian 13 on; the default). mmdebstrap comes from this machine's own
# packages, never the ARCH's. Needs root and Debian's package mirror.
chroot-cross-test: ## make test ARCH= (riscv64) as root in a cached Debian 13 chroot
	@ARCH= scripts/install-deps --package
	CI=$(CI) scripts/chroot-cross-test $(or $(ARCH),riscv64)

# dpkg-buildpackage reads debian/changelog before any build.
debian-changelog: ## debian/changelog made again from CHANGELOG.md and debian/control
	cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=debian/changelog -DPACKAGE=kestrion \
		-DVERSION=$$(sed -n 's/^project(kestrion VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt) \
		"-DMAINTAINER=$$(sed -n 's/^Maintainer: //p' debian/control)" -P packaging/changelog.cmake

# docs/screenshot.svg, from a run of the program as built now.
readme-picture: build ## docs/screenshot.svg, from a run of the program as built now
	scripts/readme-picture --binary $(BUILD)/kestrion --output docs/screenshot.svg
