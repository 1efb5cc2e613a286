# Sourced by runtime.sh: the lists of files that a folder and its copies
# carry, and taking a folder from a copy of the same key instead of
# building it again.
#
# files.tsv lists every file and link of a folder or copy but itself, its
# key and its .complete: "file<TAB><sha256><TAB><path>" or
# "link<TAB><target><TAB><path>", the paths relative to the folder.

list_files() {
  (
    cd "$1" || exit 1
    export LC_ALL=C
    find . -type f ! -path ./files.tsv ! -path ./key ! -path ./.complete -print0 | sort -z |
      xargs -0 -r sha256sum | sed 's|^\([0-9a-f]*\)  \./|file\t\1\t|'
    find . -type l -printf 'link\t%l\t%P\n' | sort
  )
}

# The copies a fill may take the folder from: this checkout's build tree's,
# then an installed Tavik's (beside the tavik on the PATH, or under the
# usual prefixes), or those TAVIK_RUNTIME_COPIES names.
copy_candidates() {
  echo "$root/build/runtime"
  if [ -n "${TAVIK_RUNTIME_COPIES+set}" ]; then
    tr ':' '\n' <<<"$TAVIK_RUNTIME_COPIES"
    return
  fi
  local prefixes=() program prefix
  if program=$(command -v tavik 2>/dev/null); then
    prefixes+=("$(dirname "$(dirname "$(readlink -f "$program")")")")
  fi
  prefixes+=(/usr/local /opt/tavik /usr)
  for prefix in "${prefixes[@]}"; do
    echo "$prefix/lib/tavik/runtime"
    echo "$prefix/lib/$MULTIARCH/tavik/runtime"
  done
}

# A list whose every path stays inside its folder.
list_is_safe() {
  awk -F'\t' '
    NF != 3 || ($1 != "file" && $1 != "link") || $3 == "" || $3 ~ /^\// || ("/" $3 "/") ~ /\/\.\.?\// { bad = 1 }
    $1 == "file" && (length($2) != 64 || $2 ~ /[^0-9a-f]/) { bad = 1 }
    END { exit bad }' "$1"
}

# Takes every file COPY lists into TO (hard links where the file system
# allows) and checks each against its digest; fails, saying why, when one
# is missing or differs.
take_listed() {
  local copy=$1 to=$2 list=$1/files.tsv
  list_is_safe "$list" || { echo "its list of files is not one a fill wrote"; return 1; }
  mkdir -p "$to"
  if ! (cd "$copy" && cut -f3 "$list" | tr '\n' '\0' | xargs -0 -r cp -al --parents -t "$to" 2>/dev/null); then
    rm -rf "$to"
    mkdir -p "$to"
    (cd "$copy" && cut -f3 "$list" | tr '\n' '\0' | xargs -0 -r cp -a --parents -t "$to") 2>&1 | head -n 1
    [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  fi
  local wrong
  wrong=$(cd "$to" && awk -F'\t' '$1 == "file" {print $2 "  " $3}' "$list" | sha256sum --quiet -c 2>/dev/null | head -n 1) || true
  if [ -n "$wrong" ]; then
    echo "${wrong%%:*} does not match its digest"
    return 1
  fi
  local kind target path
  while IFS=$'\t' read -r kind target path; do
    if [ "$kind" = link ] && [ "$(readlink "$to/$path")" != "$target" ]; then
      echo "$path does not link to $target"
      return 1
    fi
  done <"$list"
}

# Seeds RT with the first copy of this key whose files all check: sets
# copy_taken to it and copy_manifest to its manifest; fails when none does.
take_copy() {
  local rt=$1 copy why
  copy_taken=""
  while IFS= read -r copy; do
    [ -n "$copy" ] && [ -f "$copy/key" ] && [ -f "$copy/files.tsv" ] || continue
    [ "$(cat "$copy/key")" = "$key" ] || continue
    if why=$(take_listed "$copy" "$rt"); then
      copy_taken=$copy
      copy_manifest=$rt/manifest.tsv
      return 0
    fi
    say "the copy in $copy has this folder's key but is not used: ${why:-it could not be read}"
    rm -rf "$rt"
  done < <(copy_candidates)
  return 1
}
