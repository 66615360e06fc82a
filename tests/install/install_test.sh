#!/usr/bin/env bash
# An installation into a fresh prefix, as its user meets it: the systemd unit with the prefix's
# paths (systemd-analyze verify, and security at an exposure of 3.0 at most), man pages with
# their sections and no path of the build machine, the README and example config, bash
# completion of the options, and the installed tsrecord recording from the installed tscam with
# the installed modules and an empty registry (no registration step).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
cam_pid=
cleanup() {
  [ -n "$cam_pid" ] && kill "$cam_pid" 2>/dev/null && wait "$cam_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/tsrecord.service
[ -f "$unit" ] || fail "no unit at $unit"
grep -q "^ExecStart=$prefix/bin/tsrecord --config $prefix/etc/tessaro/cameras.toml" "$unit" ||
  fail "the unit's ExecStart does not name the prefix's tsrecord: $(grep ExecStart "$unit")"
! grep -q '@TS_' "$unit" || fail "a placeholder is left in the unit"
if command -v systemd-analyze >/dev/null; then
  MANPATH=$prefix/share/man systemd-analyze verify "$unit" || fail "systemd-analyze verify failed"
  exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for tsrecord.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || fail "exposure $exposure is above 3.0"
  echo "install_test: systemd-analyze verify passed, security exposure $exposure"
else
  echo "install_test: systemd-analyze is not installed: the unit was not verified"
fi

for tool in tsrecord tsprobe tscam tsregsvr; do
  page=$prefix/share/man/man1/$tool.1
  for section in ENVIRONMENT FILES SIGNALS '"EXIT STATUS"' EXAMPLES; do
    grep -q "^\.SH $section" "$page" || fail "$page has no $section section"
  done
  for path in "$build" "$source" "$HOME"; do
    ! grep -qF "$path" "$page" || fail "$page holds the build machine's path $path"
  done
  [ -f "$prefix/share/bash-completion/completions/$tool" ] || fail "no completion for $tool"
done
grep -q '^\.B\|^\\fB6\\fR\|writing the file failed' "$prefix/share/man/man1/tsrecord.1" ||
  fail "tsrecord's exit statuses are not in its man page"
for doc in README.md cameras.toml; do
  [ -f "$prefix/share/doc/tessaro/$doc" ] || fail "no $doc in share/doc/tessaro"
done

completed=$(PATH=$prefix/bin:$PATH bash -c "
  source '$prefix/share/bash-completion/completions/tsrecord'
  COMP_WORDS=(tsrecord --keep); COMP_CWORD=1; _tessaro_complete; echo \"\${COMPREPLY[*]}\"")
[ "$completed" = "--keep-days --keep-size" ] || fail "completion of --keep gave '$completed'"

"$prefix/bin/tscam" --port 0 --fps 25 >"$work/tscam.out" 2>&1 &
cam_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*/.*\)|\1|p' "$work/tscam.out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "tscam did not start"
TS_REGISTRY=$work/empty.db "$prefix/bin/tsrecord" -v --url "$url" --frames 10 --no-progress \
  "$work/out.mkv" 2>"$work/tsrecord.err" || { cat "$work/tsrecord.err" >&2; fail "tsrecord failed"; }
grep -q "TsMjpgClient.so from $prefix/lib/tessaro/modules (the registry does not know its class)" \
  "$work/tsrecord.err" || { cat "$work/tsrecord.err" >&2; fail "-v does not say where the modules came from"; }
echo "install_test: passed"
