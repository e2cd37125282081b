# Sourced by scripts/install-deps and scripts/gates/install-gate-deps: finding
# the Debian packages that are missing and installing them with apt-get.
# Each function that speaks takes the name of the script it speaks for.

# Runs a command as root: directly, through sudo, or not at all.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    return 1
  fi
}

# Installed for the architecture named after the colon, or for this
# machine's, or for all: where another architecture is added, a -dev package
# may be installed for it alone.
native_arch=$(dpkg --print-architecture)
installed() {
  local want=$native_arch
  [[ "$1" == *:* ]] && want=${1#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null | grep -qE "^($want|all) install ok installed$"
}

# Sets `missing` to the packages named that are not installed.
find_missing() {
  missing=()
  local p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
}

# Succeeds where the packages can be installed; otherwise says which to
# install by hand.
can_install() {
  local script=$1
  shift
  if [[ $(id -u) -eq 0 ]] || command -v sudo >/dev/null 2>&1; then
    return 0
  fi
  echo "$script: not root and no sudo; install these packages by hand: $*" >&2
  return 1
}

# apt-get install, and once more after an update: package lists may be stale
# or missing, as in a fresh container.
apt_install() {
  local script=$1
  shift
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get install -y --no-install-recommends "$@" </dev/null && return 0
  as_root apt-get update </dev/null || true
  as_root apt-get install -y --no-install-recommends "$@" </dev/null && return 0
  echo "$script: could not install; install these packages by hand: $*" >&2
  return 1
}
