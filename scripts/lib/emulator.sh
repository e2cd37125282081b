# Sourced by scripts/install-deps: what a Debian machine needs before the
# kernel hands a foreign architecture's programs to qemu-user, on Debian 12
# and on Debian 13 alike, and the architectures a release cannot serve.
# Needs as_root from lib/install.sh. Each function takes the name of the
# script it speaks for first.

binfmt_dir=/proc/sys/fs/binfmt_misc

# Fails, saying why and what to do instead, where this machine's Debian
# release has no packages for the architecture: Debian's riscv64 port became
# a release architecture with Debian 13, and Debian 12's archive holds none
# of its libraries (libpci-dev:riscv64, crossbuild-essential-riscv64), only
# the cross compiler and the emulator. KESTRION_OS_RELEASE names another
# os-release file than the machine's.
debian_release_serves() {
  local script=$1 arch=$2 file=${KESTRION_OS_RELEASE:-/etc/os-release} id version
  [[ $arch == riscv64 ]] || return 0
  # Read, not sourced, as install-deps reads it: it is data.
  id=$(sed -n 's/^ID=//p' "$file" 2>/dev/null | tr -d "\"'") || true
  version=$(sed -n 's/^VERSION_ID=//p' "$file" 2>/dev/null | tr -d "\"'") || true
  [[ $id == debian ]] || return 0
  [[ $version =~ ^[0-9]+$ ]] && ((version < 13)) || return 0
  echo "$script: riscv64 needs Debian 13 (trixie) or later, and this is Debian $version: its archive has" \
    "no riscv64 libraries (libpci-dev:riscv64, crossbuild-essential-riscv64). As root," \
    "\`make chroot-cross-test ARCH=riscv64\` builds and tests it in a Debian 13 chroot." >&2
  return 1
}

# Registers qemu's own entry for `qemu` (qemu-riscv64, ...) with
# binfmt_misc from /usr/lib/binfmt.d, where Debian 13's qemu-user-binfmt
# puts it and binfmt-support's database never hears of it. Should the entry
# then not be enabled, the one registered here is taken out again; an entry
# that was there before is never touched.
register_from_binfmt_d() {
  local script=$1 qemu=$2 conf=/usr/lib/binfmt.d/$2.conf
  [[ -r $conf ]] || return 1
  [[ -e $binfmt_dir/$qemu ]] && return 1
  local line
  line=$(grep -v '^[#;]' "$conf" | grep -m1 "^:$qemu:") || return 1
  echo "$script: registering $qemu with binfmt_misc from $conf"
  printf '%s\n' "$line" | as_root tee "$binfmt_dir/register" >/dev/null || return 1
  grep -qx enabled "$binfmt_dir/$qemu" 2>/dev/null && return 0
  [[ -e $binfmt_dir/$qemu ]] && echo -1 | as_root tee "$binfmt_dir/$qemu" >/dev/null
  return 1
}

# Mounts binfmt_misc where it is not mounted and enables the interpreter
# `qemu`: through binfmt-support where its database knows it (Debian 12),
# from /usr/lib/binfmt.d where it does not (Debian 13).
enable_emulator() {
  local script=$1 qemu=$2
  if [[ ! -e $binfmt_dir/status ]]; then
    echo "$script: mounting binfmt_misc on $binfmt_dir"
    if ! as_root mount -t binfmt_misc binfmt_misc "$binfmt_dir"; then
      echo "$script: could not mount binfmt_misc; as root: mount -t binfmt_misc binfmt_misc $binfmt_dir" >&2
      return 1
    fi
  fi
  grep -qx enabled "$binfmt_dir/$qemu" 2>/dev/null && return 0
  if update-binfmts --display "$qemu" >/dev/null 2>&1; then
    echo "$script: enabling the $qemu interpreter in binfmt_misc"
    as_root update-binfmts --enable "$qemu" || true
  else
    register_from_binfmt_d "$script" "$qemu" || true
  fi
  if ! grep -qx enabled "$binfmt_dir/$qemu" 2>/dev/null; then
    echo "$script: could not enable $qemu; as root: update-binfmts --enable $qemu, or where binfmt-support" \
      "does not know it: grep ^:$qemu: /usr/lib/binfmt.d/$qemu.conf >$binfmt_dir/register" >&2
    return 1
  fi
}
