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

# The first link of a list whose target is absolute or leads out of the
# copy (read from the link's own folder, as the loader reads it), as
# "PATH<TAB>TARGET"; nothing when every link stays inside.
link_leaving_copy() {
  awk -F'\t' '
    $1 != "link" { next }
    $2 == "" || $2 ~ /^\// { print $3 "\t" $2; exit }
    {
      depth = split($3, parts, "/") - 1
      count = split($2, steps, "/")
      for (i = 1; i <= count; i++) {
        if (steps[i] == "..") depth--
        else if (steps[i] != "." && steps[i] != "") depth++
        if (depth < 0) { print $3 "\t" $2; exit }
      }
    }' "$1"
}

# The trust rule a copy's files and folders are judged by.
# shellcheck source=path-trust.sh
. "$(dirname "${BASH_SOURCE[0]}")/path-trust.sh"

# The links COPY's lists name: its own list's, and in a build tree's copy
# those of the view it holds for an install (installed/, with a list of its
# own, cmake/copy-runtime.sh), which a fill takes nothing from.
listed_links() {
  local copy=$1
  awk -F'\t' '$1 == "link" {print $3}' "$copy/files.tsv"
  if [ -d "$copy/installed" ] && [ ! -L "$copy/installed" ] && [ -f "$copy/installed/files.tsv" ] &&
    [ ! -L "$copy/installed/files.tsv" ]; then
    awk -F'\t' '$1 == "link" {print "installed/" $3}' "$copy/installed/files.tsv"
  fi
}

# Why the copy COPY (its real path) may not be taken, or nothing: every
# folder above it, it and everything in it must pass judge_path, every
# link in it must be one its list names (the files are taken by their
# paths, through any link on the way), and no link it lists may be
# absolute or lead out of it.
copy_untrusted_because() {
  local copy=$1 untrusted me why
  me=$(id -u)
  why=$(path_untrusted_because "$copy")
  if [ -n "$why" ]; then
    echo "$why"
    return
  fi
  # What find suspects (another owner, a mode others or the group may
  # write), each judged as above.
  local suspects path
  if ! suspects=$(find "$copy" -mindepth 1 \( \( ! -uid 0 ! -uid "$me" \) -o \( ! -type l -perm /022 \) \) -print 2>/dev/null); then
    echo "not all of it can be read"
    return
  fi
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    judge_path "$path" own
    if [ -n "$untrusted" ]; then
      echo "$untrusted"
      return
    fi
  done <<<"$suspects"
  local unlisted
  unlisted=$(LC_ALL=C comm -23 <(cd "$copy" && find . -mindepth 1 -type l -printf '%P\n' | LC_ALL=C sort) \
    <(listed_links "$copy" | LC_ALL=C sort) | head -n 1)
  if [ -n "$unlisted" ]; then
    echo "its link $unlisted is not in its list of files"
    return
  fi
  local leaving
  leaving=$(link_leaving_copy "$copy/files.tsv")
  if [ -n "$leaving" ]; then
    echo "its link ${leaving%%$'\t'*} points to ${leaving#*$'\t'}, outside the copy"
  fi
}

# Takes every file COPY lists into TO (hard links where the file system
# allows and this user owns every file of the copy: a file of another's
# is copied, so that its owner cannot change it in this folder later) and
# checks each against its digest; fails, saying why, when one is missing
# or differs (with status 2 when the disk is full).
take_listed() {
  local copy=$1 to=$2 list=$1/files.tsv
  list_is_safe "$list" || { echo "its list of files is not one a fill wrote"; return 1; }
  mkdir -p "$to"
  local linked=false said
  if [ -z "$(find "$copy" -mindepth 1 ! -type d ! -uid "$(id -u)" -print -quit)" ] &&
    (cd "$copy" && cut -f3 "$list" | tr '\n' '\0' | xargs -0 -r cp -al --parents -t "$to" 2>/dev/null); then
    linked=true
  fi
  if ! $linked; then
    rm -rf "$to"
    mkdir -p "$to"
    if ! said=$(cd "$copy" && cut -f3 "$list" | tr '\n' '\0' | xargs -0 -r cp -a --parents -t "$to" 2>&1); then
      rm -rf "$to"
      head -n 1 <<<"$said"
      if says_disk_full "$said"; then return 2; fi
      return 1
    fi
  fi
  local wrong
  wrong=$(cd "$to" && awk -F'\t' '$1 == "file" {print $2 "  " $3}' "$list" | sha256sum --quiet -c 2>/dev/null | head -n 1) || true
  if [ -n "$wrong" ]; then
    echo "${wrong%%:*} does not match its digest"
    return 1
  fi
  # What was taken, as it lies here: a file is a file, not a link to one,
  # and a link, followed through every link on its way, stays inside.
  local kind target path inside
  inside=$(readlink -f -- "$to")
  while IFS=$'\t' read -r kind target path; do
    if [ "$kind" = file ] && { [ -L "$to/$path" ] || [ ! -f "$to/$path" ]; }; then
      echo "$path is not a file"
      return 1
    fi
    [ "$kind" = link ] || continue
    if [ "$(readlink "$to/$path")" != "$target" ]; then
      echo "$path does not link to $target"
      return 1
    fi
    case "$(readlink -m -- "$to/$path")" in
      "$inside" | "$inside"/*) ;;
      *)
        echo "its link $path leads out of the copy"
        return 1
        ;;
    esac
  done <"$list"
}

# Seeds RT with the first copy of this key whose files all check: sets
# copy_taken to it and copy_manifest to its manifest; fails when none does.
take_copy() {
  local rt=$1 copy why real status
  copy_taken=""
  while IFS= read -r copy; do
    [ -n "$copy" ] && [ -f "$copy/key" ] && [ -f "$copy/files.tsv" ] || continue
    [ "$(cat "$copy/key")" = "$key" ] || continue
    # Judged and read where it really is, whatever links lead to it.
    real=$(readlink -f -- "$copy")
    why=$(copy_untrusted_because "$real")
    if [ -z "$why" ]; then
      status=0
      why=$(take_listed "$real" "$rt") || status=$?
      if [ "$status" -eq 0 ]; then
        copy_taken=$copy
        copy_manifest=$rt/manifest.tsv
        if [ -n "$fill_needs_mb" ]; then fill_needs_mb=$FILL_AFTER_COPY_NEEDS_MB; fi
        return 0
      fi
      # A full disk is no fault of the copy: the next one would not fit
      # either, nor would a download.
      # The fill needs room for the copy and then for what the copy lacks.
      if [ "$status" -eq 2 ]; then
        local lacks=0
        if [ -n "$fill_needs_mb" ]; then lacks=$FILL_AFTER_COPY_NEEDS_MB; fi
        disk_full "$home" "$(($(du -sm -- "$real" | cut -f1) + lacks))"
      fi
    fi
    say "the copy in $copy has this folder's key but is not used: ${why:-it could not be read}"
    rm -rf "$rt"
  done < <(copy_candidates)
  return 1
}
