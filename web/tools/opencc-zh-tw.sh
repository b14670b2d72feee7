#!/bin/sh
# Regenerates the zh-TW tables from the zh-CN master tables with OpenCC (Taiwan vocabulary).
# The output is committed, so building never needs OpenCC. Run after changing any zh-CN file.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
locales="$here/../core/i18n/locales"
src="$locales/zh-CN"
dst="$locales/zh-TW"

command -v opencc >/dev/null 2>&1 || { echo "opencc not found (Debian package: opencc)" >&2; exit 1; }
mkdir -p "$dst"

# Drop tables whose master is gone.
for f in "$dst"/*.json; do
  [ -e "$f" ] || continue
  [ -e "$src/$(basename "$f")" ] || rm -f -- "$f"
done

# Keys, placeholders and JSON syntax are ASCII, which the conversion leaves alone.
for f in "$src"/*.json; do
  out="$dst/$(basename "$f")"
  opencc -c s2twp.json -i "$f" -o "$out"
  grep -v '^#' "$here/opencc-zh-tw-fixes.tsv" | while IFS='	' read -r from to; do
    if [ -n "$from" ]; then sed -i "s/$from/$to/g" "$out"; fi
  done
done
echo "zh-TW regenerated from zh-CN: $(ls "$src"/*.json | wc -l) files"
