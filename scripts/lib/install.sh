# Sourced by scripts/install-deps and scripts/gates/install-gate-deps: finding
# the Debian packages that are missing and installing them with apt-get.
# Each function that prints a message takes the name of the script to print
# it for.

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
# Asked of dpkg the first time it is needed: this file is sourced on machines
# without dpkg.
installed() {
  native_arch=${native_arch:-$(dpkg --print-architecture)}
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

# Another apt or dpkg may hold the lock (the daily apt jobs of a machine just
# booted, a second install beside this one): apt-get waits this many seconds
# for it, saying so each second, and then gives up.
apt_lock_timeout=${KESTRION_APT_LOCK_TIMEOUT:-300}

# apt-get update takes the package lists' lock, for which apt does not wait:
# it is tried again until the same time has passed, with one line saying why.
apt_update() {
  local script=$1 start=$SECONDS output said=no
  while ! output=$(as_root apt-get update </dev/null 2>&1); do
    if [[ $output != *"Could not get lock"* ]] || ((SECONDS - start >= apt_lock_timeout)); then
      printf '%s\n' "$output" >&2
      return 1
    fi
    if [[ $said == no ]]; then
      echo "$script: another package manager holds the package lists' lock; waiting for it (at most ${apt_lock_timeout}s)"
      said=yes
    fi
    sleep 2
  done
  printf '%s\n' "$output"
}

# apt-get install, and once more after an update: package lists may be stale
# or missing, as in a fresh container.
apt_install() {
  local script=$1
  shift
  export DEBIAN_FRONTEND=noninteractive
  local install=(apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" install -y --no-install-recommends "$@")
  as_root "${install[@]}" </dev/null && return 0
  apt_update "$script" || true
  as_root "${install[@]}" </dev/null && return 0
  echo "$script: could not install; install these packages by hand: $*" >&2
  return 1
}
