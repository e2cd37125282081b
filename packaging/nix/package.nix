# A derivation for nixpkgs' callPackage: `callPackage ./package.nix { }`
# from a checkout, or with `src` given as the release tarball.
{
  lib,
  stdenv,
  cmake,
  ninja,
  pkg-config,
  pciutils,
  nlohmann_json,
  libblake3,
  gtest,
  b3sum,
  util-linux,
  iproute2,
  groff,
  python3,
  src ? ../..,
}:

stdenv.mkDerivation {
  pname = "kestrion";
  version = "0.1.0";
  inherit src;

  nativeBuildInputs = [ cmake ninja pkg-config ];
  buildInputs = [ pciutils nlohmann_json libblake3 gtest ];
  nativeCheckInputs = [ b3sum util-linux iproute2 groff (python3.withPackages (ps: [ ps.jsonschema ])) ];

  # Nix links everything from the store: the C++ runtime too. Compiling each
  # header alone is the project's own check of its sources, not of the package.
  cmakeFlags = [
    (lib.cmakeBool "KESTRION_STATIC_RUNTIME" false)
    (lib.cmakeBool "KESTRION_HEADER_CHECK" false)
  ];

  doCheck = true;

  postInstall = ''
    install -Dm644 $src/LICENSE -t $out/share/licenses/kestrion
  '';

  # libpci is loaded at run time (dlopen "libpci.so.3"): the program finds
  # it through its run path, which no tool of Nix's adds by itself.
  postFixup = ''
    patchelf --add-rpath ${lib.getLib pciutils}/lib $out/bin/kestrion
  '';

  meta = {
    description = "System-information summary for the terminal";
    homepage = "https://kestrion.org";
    license = lib.licenses.mit;
    platforms = lib.platforms.linux;
    mainProgram = "kestrion";
  };
}
