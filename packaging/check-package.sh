#!/usr/bin/env bash
# Checks the .deb given as $1 (version $2) with dpkg-deb: its control fields, that it holds every
# file an install needs with the menu entry naming /usr, that its programs are stripped, that its
# window's message box speaks Turkish ("Tamam"), and, where lintian is installed, that lintian finds
# no error or warning. Prints each fault; status 1 if any.
set -euo pipefail
deb="${1:?usage: $0 PACKAGE.deb VERSION}"
version="${2:?usage: $0 PACKAGE.deb VERSION}"
faults=0
fault() {
  echo "check-package.sh: $*"
  faults=$((faults + 1))
}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = notica ] || fault "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fault "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fault "Architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fault "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fault "Priority is '$(field Priority)'"
[ "$(field Recommends)" = "qt6-translations-l10n" ] || fault "Recommends is '$(field Recommends)'"
grep -q '\bxterm | x-terminal-emulator\b' <<<"$(field Depends)" || fault "Depends lacks xterm | x-terminal-emulator: $(field Depends)"
[[ "$(field Maintainer)" =~ ^[^@\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] || fault "Maintainer is '$(field Maintainer)'"
for library in libc6 libqt6widgets6 libsdl2-2.0-0 libsndfile1 libpulse0 libdbus-1-3; do
  grep -q "\\b$library\\b" <<<"$(field Depends)" || fault "Depends lacks $library: $(field Depends)"
done
[ "$(field Description | wc -l)" -ge 4 ] || fault "the control field Description has no long text"

contents="$(dpkg-deb --contents "$deb" | awk '{ print $NF }')"
for path in \
  ./usr/bin/notica ./usr/bin/zenvar_notica \
  ./usr/share/notica/notica.txt \
  ./usr/share/applications/org.notica.ZenvarNotica.desktop \
  ./usr/share/metainfo/org.notica.ZenvarNotica.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/zenvar_notica.svg \
  ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/zenvar_notica.png \
  ./usr/share/man/man1/notica.1.gz ./usr/share/man/man1/zenvar_notica.1.gz \
  ./usr/share/doc/notica/copyright ./usr/share/doc/notica/changelog.gz \
  ./usr/lib/udev/rules.d/70-notica-speaker.rules; do
  grep -qxF "$path" <<<"$contents" || fault "$path is missing"
done
outside="$(grep -v -e '^\./usr/' -e '^\./$' <<<"$contents" || true)"
[ -z "$outside" ] || fault "files outside /usr: $outside"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work"
for program in notica zenvar_notica; do
  file -b "$work/usr/bin/$program" | grep -q ', stripped' || fault "usr/bin/$program is not stripped"
done
grep -qx 'Exec="/usr/bin/zenvar_notica"' "$work/usr/share/applications/org.notica.ZenvarNotica.desktop" ||
  fault "the menu entry does not start /usr/bin/zenvar_notica"
grep -qx 'Path=/usr/share/notica' "$work/usr/share/applications/org.notica.ZenvarNotica.desktop" ||
  fault "the menu entry does not start in /usr/share/notica"
[ "$("$work/usr/bin/notica" --version)" = "notica $(echo "$version" | awk -F. '{ printf "%d.%02d", $1, $2 }')" ] ||
  fault "usr/bin/notica --version says '$("$work/usr/bin/notica" --version)'"
[ "$(zcat "$work/usr/share/doc/notica/changelog.gz" | head -n 1 | cut -d' ' -f2)" = "($version)" ] ||
  fault "the changelog's newest entry is not $version"

# The packaged window, run as after an install with Qt's translations there: the message box of a
# player that cannot be started says "Tamam" (read over AT-SPI on a private X server and bus).
buttons_test="$(dirname "$0")/../frontend/app/tests/accessibility_tree_test.py"
if [ -x /usr/bin/python3 ] && [ -f "$buttons_test" ]; then
  set +e
  buttons="$(/usr/bin/python3 "$buttons_test" --message-box-buttons "$work/usr/bin/zenvar_notica" 2>&1)"
  status=$?
  set -e
  if [ "$status" -eq 77 ]; then
    echo "check-package.sh: the message box was not read: $buttons"
  elif [ "$status" -ne 0 ] || [ "$(tail -n 1 <<<"$buttons")" != "Tamam" ]; then
    fault "the packaged window's message box has the buttons '$buttons', not 'Tamam'"
  fi
fi

if command -v lintian >/dev/null 2>&1; then
  lintian_out="$(lintian --fail-on none "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
  if grep -q '^[EW]:' <<<"$lintian_out"; then
    fault "lintian: $(grep '^[EW]:' <<<"$lintian_out")"
  fi
else
  echo "check-package.sh: lintian is not installed (Debian package lintian): not run"
fi
[ "$faults" -eq 0 ] || exit 1
echo "check-package.sh: $deb is sound"
