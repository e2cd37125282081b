# Sourced by scripts/install-deps and scripts/chroot-cross-test: the rows of
# the table of architectures (scripts/lib/architectures), and the
# architectures a Debian release cannot serve. Each function that prints a
# message takes first the name of the script to print it for.

arch_table="$(dirname "${BASH_SOURCE[0]}")/architectures"

# The architectures an ARCH= may name (every row but the build machine's),
# one line, in the table's order.
arch_names() {
  awk '!/^#/ && NF && $4 != "host" { printf "%s%s", sep, $1; sep = " " } END { print "" }' "$arch_table"
}

# Sets triplet, multiarch, qemu (empty where the kernel runs the programs),
# sysroot (empty for none) and first_debian from the row of `arch`; fails,
# naming the architectures there are, where the table has no such row.
arch_row() {
  local script=$1 arch=$2 name runs rest
  while read -r name triplet multiarch runs sysroot first_debian rest; do
    [[ $name == "$arch" && $runs != host ]] || continue
    [[ $multiarch == = ]] && multiarch=$triplet
    qemu=$runs
    [[ $runs == kernel ]] && qemu=""
    [[ $sysroot == - ]] && sysroot=""
    return 0
  done < <(grep -v '^#' "$arch_table")
  echo "$script: unknown architecture '$arch' ($(arch_names))" >&2
  return 1
}

# Whether another row's programs run under the same emulator as `arch`'s
# (armel's and armhf's, qemu-arm): qemu-user's default library folder,
# /etc/qemu-binfmt/<cpu>, then serves both.
arch_shares_emulator() {
  local arch=$1 runs
  runs=$(awk -v arch="$arch" '!/^#/ && $1 == arch { print $4 }' "$arch_table")
  [[ $runs == qemu-* ]] || return 1
  awk -v arch="$arch" -v runs="$runs" '!/^#/ && $1 != arch && $4 == runs { found = 1 } END { exit !found }' "$arch_table"
}

# Debian's codename of a release, for the messages.
debian_codename() {
  case $1 in
    12) echo bookworm ;;
    13) echo trixie ;;
    14) echo forky ;;
  esac
}

# Fails, saying why and what to do instead, where this machine's Debian
# release is older than the first whose archive has the architecture's
# libraries (`first_debian`, from arch_row): Debian's riscv64 port became a
# release architecture with Debian 13, and Debian 12's archive holds none of
# its libraries (libpci-dev:riscv64, crossbuild-essential-riscv64), only the
# cross compiler and the emulator. KESTRION_OS_RELEASE names another
# os-release file than the machine's.
debian_release_serves() {
  local script=$1 arch=$2 file=${KESTRION_OS_RELEASE:-/etc/os-release} id version codename
  # Read, not sourced, as install-deps reads it: it is data.
  id=$(sed -n 's/^ID=//p' "$file" 2>/dev/null | tr -d "\"'") || true
  version=$(sed -n 's/^VERSION_ID=//p' "$file" 2>/dev/null | tr -d "\"'") || true
  [[ $id == debian ]] || return 0
  [[ $version =~ ^[0-9]+$ ]] && ((version < first_debian)) || return 0
  codename=$(debian_codename "$first_debian")
  echo "$script: $arch needs Debian $first_debian${codename:+ ($codename)} or later, and this is Debian $version:" \
    "its archive has no $arch libraries (libpci-dev:$arch, crossbuild-essential-$arch). As root," \
    "\`make chroot-cross-test ARCH=$arch\` builds and tests it in a Debian 13 chroot." >&2
  return 1
}
