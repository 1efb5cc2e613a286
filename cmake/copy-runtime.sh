#!/bin/sh
# copy-runtime.sh FOLDER COPY
# Gives the build tree its own copy of what Tavik's programs load from the
# private runtime folder FOLDER: its libraries (hard links where the file
# system allows), licences and manifest, without the build's tools. Does
# nothing when COPY was made from FOLDER and is whole; otherwise makes it
# afresh beside and moves it into place.
set -eu
from=$1
to=$2
if [ -f "$to/.complete" ] && [ "$(cat "$to/.complete")" = "$from" ] && [ -d "$to/lib" ]; then exit 0; fi
rm -rf "$to.new"
mkdir -p "$to.new"
if ! cp -al "$from/lib" "$to.new/lib" 2>/dev/null; then
  rm -rf "$to.new/lib"
  cp -a "$from/lib" "$to.new/lib"
fi
# Only the build compiles against these.
rm -rf "$to.new/lib/pkgconfig"
cp -a "$from/share" "$to.new/share"
# Node.js and npm build the page; they are not part of the program.
awk -F'\t' '$4 != "build"' "$from/manifest.tsv" >"$to.new/manifest.tsv"
for tool in $(awk -F'\t' '$4 == "build" {print $1}' "$from/manifest.tsv"); do
  rm -rf "$to.new/share/doc/$tool"
done
echo "$from" >"$to.new/.complete"
rm -rf "$to"
mv "$to.new" "$to"
