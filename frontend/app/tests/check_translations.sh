#!/usr/bin/env bash
# Fails when a text of the window has no English: lupdate, run over the sources into a copy of the
# .ts file, must find every text there and translated, and no text there that the sources lost.
# usage: check_translations.sh LUPDATE TS_FILE SOURCE...
set -euo pipefail
lupdate="${1:?usage: $0 LUPDATE TS_FILE SOURCE...}"
ts="${2:?usage: $0 LUPDATE TS_FILE SOURCE...}"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
if ! "$lupdate" -locations none -source-language tr -target-language en "$@" -ts "$work/check.ts" \
    >"$work/lupdate.log" 2>&1; then
  cat "$work/lupdate.log"
  echo "check_translations.sh: lupdate failed" >&2
  exit 1
fi
# Each message whose translation is unfinished, empty or whose text the sources no longer have.
bad="$(awk '
  /<source>/ { source = $0; sub(/^ *<source>/, "", source); sub(/<\/source>$/, "", source) }
  /<translation type="unfinished"/ { print "untranslated: " source }
  /<translation type="(vanished|obsolete)"/ { print "no longer in the sources: " source }
  /<translation><\/translation>/ { print "empty translation: " source }
' "$work/check.ts")"
if [ -n "$bad" ]; then
  echo "$bad"
  echo "check_translations.sh: $ts is not complete; run the target notica_update_translations and translate" >&2
  exit 1
fi
grep -o 'Found [0-9]* source text(s)' "$work/lupdate.log"
