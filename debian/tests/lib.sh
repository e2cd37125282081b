# What the tests share: a home of their own, the summary's text without its
# colour escapes, and a failure that says what was expected.
set -eu
home=${AUTOPKGTEST_TMP:-$(mktemp -d)}
export HOME="$home" USER=tester LANG=C.UTF-8
unset XDG_CONFIG_HOME XDG_CACHE_HOME

plain() { sed 's/\x1b\[[0-9;]*m//g'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs kestrion; its standard output, standard error and status are left in
# $home/out, $home/err and $status.
run() {
  status=0
  /usr/bin/kestrion >"$home/out" 2>"$home/err" </dev/null || status=$?
}
