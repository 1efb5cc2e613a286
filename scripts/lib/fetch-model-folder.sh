#!/usr/bin/env bash
# The one implementation behind scripts/download-voiceprints.sh and
# scripts/download-embeddings.sh: fetches one model folder of the table
# (scripts/model-sources.tsv) into the folder of the tavik program, with
# tavik-model-fetch, which checks every file by size, SHA-256 and the
# program's own model loading before it takes its final name.
#
#   fetch-model-folder.sh FOLDER [--dest DIR] [--table FILE]
#
# --dest DIR   the folder that holds an installed tavik program (for
#              `cmake --install build --prefix ~/.local`, ~/.local/bin);
#              default: the build tree's build/app/shell, where scripts/run
#              starts the program. The files go to DIR/models/FOLDER.
# --table FILE another table, e.g. a copy whose addresses name a mirror.
# --offline-note FILE  when no host can be reached, say nothing and write
#              why to FILE (scripts/run says it once for both folders).
# TAVIK_MODEL_TABLE    the same as --table.
# TAVIK_MODEL_CA_FILE  a CA bundle to trust in place of the system's (a
#                      test host); the addresses stay https.
# TAVIK_MODEL_FETCH_BIN a tavik-model-fetch already built (scripts/run and
#                      the tests); otherwise it is built here.
# Exit status: 0 in place, 1 usage or local fault, 2 the host could not be
# reached or did not serve a file, 3 a file was refused by a check.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=$1
shift
for argument in "$@"; do
  if [ "$argument" = --help ] || [ "$argument" = -h ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
  fi
done
fetcher=${TAVIK_MODEL_FETCH_BIN:-}
if [ -z "$fetcher" ]; then
  TAVIK_BUILD_TARGETS=tavik-model-fetch "$root/scripts/build.sh" >&2
  fetcher="$root/build/model-fetch/tavik-model-fetch"
fi
# The defaults come first: a --dest or --table of the caller's replaces them.
exec "$fetcher" "$folder" --table "${TAVIK_MODEL_TABLE:-$root/scripts/model-sources.tsv}" \
  --dest "$root/build/app/shell" "$@"
