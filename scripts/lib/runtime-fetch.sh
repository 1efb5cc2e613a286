# Sourced by runtime.sh: takes the files of scripts/runtime.tsv, each
# checked against the digest the table gives it. No package index is read:
# what is taken is decided by the table alone, so a stale or replayed index
# cannot change it.

# The Debian archive the system's own APT sources name for its Debian
# release (the entry for bookworm or its updates); its pool serves the other
# suites' files too. The sources are where APT's configuration puts them
# (APT_CONFIG applies). TAVIK_DEBIAN_ARCHIVE names another (a mirror).
debian_archive() {
  if [ -n "${TAVIK_DEBIAN_ARCHIVE:-}" ]; then
    echo "$TAVIK_DEBIAN_ARCHIVE"
    return
  fi
  local SOURCELIST=/etc/apt/sources.list SOURCEPARTS=/etc/apt/sources.list.d/
  eval "$(apt-config shell SOURCELIST Dir::Etc::sourcelist/f SOURCEPARTS Dir::Etc::sourceparts/d 2>/dev/null)"
  local file
  for file in "$SOURCEPARTS"*.sources; do
    [ -f "$file" ] || continue
    awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          if ($i ~ /^Suites:/) { suites = $i }
          if ($i ~ /^Enabled:[ \t]*no/) { enabled = 0 }
        }
        if (enabled && uris != "" && suites ~ /(^|[ \t])bookworm(-updates)?([ \t]|$)/) {
          split(uris, u, /[ \t]+/); print u[1]; exit
        }
      }' "$file"
  done | head -n 1 | grep . && return 0
  for file in "$SOURCELIST" "$SOURCEPARTS"*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ /^bookworm(-updates)?$/) { print $i; exit }
      }' "$file"
  done | head -n 1 | grep . && return 0
  return 1
}

# The digest of FILE in the table's notation: sha256:<hex> or an npm
# integrity string (sha512-<base64>).
file_digest() {
  local kind=$1 file=$2
  case "$kind" in
    sha256) echo "sha256:$(sha256sum "$file" | cut -d' ' -f1)" ;;
    sha512) echo "sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)" ;;
  esac
}

# Fetches URL into FILE and checks it against DIGEST; on any failure it
# stops the fill with what was not served or did not match, and where.
# WHAT names the row for the message.
fetch_checked() {
  local url=$1 file=$2 digest=$3 what=$4
  local kind=${digest%%[:-]*}
  case "$kind" in
    sha256 | sha512) ;;
    *) die "scripts/runtime.tsv: $what has no sha256: or sha512- digest" ;;
  esac
  local said
  if ! said=$(curl -fsSL --retry 3 --retry-connrefused -o "$file" "$url" 2>&1); then
    rm -f "$file"
    die "$what was not served at $url (${said:-no answer}); the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else"
  fi
  local got
  got=$(file_digest "$kind" "$file")
  if [ "$got" != "$digest" ]; then
    rm -f "$file"
    die "$what from $url does not match its digest in scripts/runtime.tsv (got $got); nothing was put in place"
  fi
}

# The address a row's file is served at.
row_url() {
  local kind=$1 name=$2 version=$3 path=$4
  case "$kind" in
    deb | debsrc) echo "${archive%/}/$path" ;;
    npm)
      local registry=${NPM_CONFIG_REGISTRY:-https://registry.npmjs.org/}
      echo "${registry%/}/$name/-/$name-$version.tgz"
      ;;
  esac
}

# Where a row's file is kept while the folder is filled.
row_file() {
  local kind=$1 name=$2 version=$3 path=$4
  case "$kind" in
    deb | debsrc) echo "$files/$(basename "$path")" ;;
    npm) echo "$files/$name-$version.tgz" ;;
  esac
}

# Fetches every file of the table into $files before anything is built or
# put in place: a file that is missing or wrong stops the fill at once.
fetch_all() {
  local kind name version from use digest path into needs_archive=false
  while IFS=$'\t' read -r kind name version from use digest path into; do
    case "$kind" in deb | debsrc) needs_archive=true ;; esac
  done < <(table_rows)
  archive=""
  if $needs_archive && ! archive=$(debian_archive); then
    die "no Debian archive is configured: the private runtime folder takes its Debian files from the archive of the system's APT sources (an entry for bookworm in /etc/apt/sources.list or /etc/apt/sources.list.d/), or from TAVIK_DEBIAN_ARCHIVE"
  fi
  while IFS=$'\t' read -r kind name version from use digest path into; do
    case "$kind" in
      deb | debsrc | npm) ;;
      *) die "scripts/runtime.tsv: unknown kind '$kind'" ;;
    esac
    local what="$name $version"
    if [ "$kind" != npm ]; then what="$what ($(basename "$path"))"; fi
    fetch_checked "$(row_url "$kind" "$name" "$version" "$path")" "$(row_file "$kind" "$name" "$version" "$path")" \
      "$digest" "$what"
  done < <(table_rows)
}
