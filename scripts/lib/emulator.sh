# Sourced by scripts/install-deps: what a Debian machine needs before the
# kernel hands a foreign architecture's programs to qemu-user, on Debian 12
# and on Debian 13 alike.
# Needs as_root from lib/install.sh. Each function takes first the name of
# the script to print its messages for.

binfmt_dir=/proc/sys/fs/binfmt_misc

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
