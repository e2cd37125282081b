# Sourced by the scripts that run the build or the suite in a Debian chroot
# made from a tarball: the minimal root they start from, the mounts a chroot
# needs, taken down again on every way out, and the tree copied in.
# Needs root. Each function that prints a message takes first the name of its
# script.

# The minimal root of a release, with the packages named (comma-separated),
# kept as CACHE/RELEASE-minimal.tar and made again when the list changes.
# The caller holds the cache's lock.
minimal_tarball() {
  local script=$1 cache=$2 release=$3 include=$4 tarball=$2/$3-minimal.tar
  if [[ "$(cat "$tarball.packages" 2>/dev/null)" != "$include" || ! -f "$tarball" ]]; then
    echo "$script: making the minimal $release chroot with $include" >&2
    mmdebstrap --quiet --variant=apt --include="$include" "$release" "$cache/$release-minimal.new.tar" >&2
    mv "$cache/$release-minimal.new.tar" "$tarball"
    echo "$include" >"$tarball.packages"
  fi
  echo "$tarball"
}

# What is mounted, innermost last, for chroot_unmount to take down.
chroot_mounts=()

# The kernel's file systems in the chroot at `root`: proc of its own, and
# this machine's sys and dev, whose mounts below stay this machine's.
chroot_mount() {
  local root=$1
  mount -t proc proc "$root/proc" && chroot_mounts+=("$root/proc")
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && chroot_mounts+=("$root/sys")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && chroot_mounts+=("$root/dev")
}

# Everything chroot_mount and its callers mounted, and what was mounted
# below it since (binfmt_misc in the chroot's proc).
chroot_unmount() {
  local i
  for ((i = ${#chroot_mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${chroot_mounts[i]}" || umount -R -l "${chroot_mounts[i]}"
  done
  chroot_mounts=()
}

# The files of the tree at `source` that git tracks or would, as they are
# now, copied to `dest`.
copy_tree() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$dest" -xf -
}
