# Sourced by runtime.sh: takes the files of scripts/runtime.tsv, each
# checked against the digest the table gives it. No package index is read:
# what is taken is decided by the table alone, so a stale or replayed index
# cannot change it.
#
# Debian files come through APT's own downloader, so APT's proxies,
# credentials (auth.conf) and methods (mirror+file:, ...) apply to them as
# they do to apt-get. npm tarballs come with curl from NPM_CONFIG_REGISTRY:
# the registry is no APT repository, and a proxy APT is given for its
# archives (often a package cache) need not reach it.

# shellcheck source=runtime-archive.sh
. "$root/scripts/lib/runtime-archive.sh"

# Fetches URL into FILE with APT's downloader; when it fails, prints APT's
# reason and removes what it left.
apt_fetch() {
  local url=$1 file=$2 said
  local options=()
  # As root APT hands a download to its _apt user, who cannot reach a
  # folder in root's home; the file is checked against its digest before
  # anything reads it.
  if [ "$(id -u)" -eq 0 ]; then options=(-o APT::Sandbox::User=root); fi
  # A file already in place would be asked for only if newer.
  rm -f "$file"
  if said=$(/usr/lib/apt/apt-helper "${options[@]}" download-file "$url" "$file" 2>&1 >/dev/null) && [ -f "$file" ]; then
    return 0
  fi
  rm -f "$file" "$file.FAILED"
  # "E: Failed to fetch URL  REASON", then "E: Download Failed".
  local line reason=""
  while IFS= read -r line; do
    case "$line" in
      "E: Download Failed") ;;
      "E: Failed to fetch $url "*) reason="$reason${reason:+; }${line#"E: Failed to fetch $url "}" ;;
      "E: Failed to fetch "*) line=${line#"E: Failed to fetch "}; reason="$reason${reason:+; }${line%% *}: ${line#* }" ;;
      E:*) reason="$reason${reason:+; }${line#E: }" ;;
    esac
  done <<<"$said"
  echo "$reason" | tr -s ' ' | sed 's/^ //'
  return 1
}

# Fetches URL into FILE with curl; when it fails, prints curl's reason.
curl_fetch() {
  local url=$1 file=$2
  if ! curl -fsSL --retry 3 --retry-connrefused -o "$file" "$url" 2>&1; then
    rm -f "$file"
    return 1
  fi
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

# Fetches a row's file into FILE (through FETCHER, apt_fetch or curl_fetch)
# from URL, or from FALLBACK (when not empty) when URL does not serve it,
# and checks it against DIGEST; on any failure it stops the fill with what
# was not served or did not match, and where. WHAT names the row for the
# message.
fetch_checked() {
  local fetcher=$1 url=$2 fallback=$3 file=$4 digest=$5 what=$6
  local kind=${digest%%[:-]*}
  case "$kind" in
    sha256 | sha512) ;;
    *) die "scripts/runtime.tsv: $what has no sha256: or sha512- digest" ;;
  esac
  local said said_there
  if ! said=$("$fetcher" "$url" "$file"); then
    if [ -z "$fallback" ]; then
      die "$what was not served at $url (${said:-no answer}); the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else"
    fi
    if ! said_there=$("$fetcher" "$fallback" "$file"); then
      die "$what was not served at $url (${said:-no answer}) nor at $fallback (${said_there:-no answer}); the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else"
    fi
    say "$what is no longer in the archive's pool ($url: ${said:-no answer}); taken from $fallback"
    url=$fallback
  fi
  local got
  got=$(file_digest "$kind" "$file")
  if [ "$got" != "$digest" ]; then
    rm -f "$file"
    die "$what from $url does not match its digest in scripts/runtime.tsv (got $got); nothing was put in place"
  fi
}

# "name version" of what FILE, a row's file, holds: a Debian package's
# control fields, a Debian source's .dsc fields or the name its other files
# carry, an npm tarball's package.json; empty when it says nothing.
file_holds() {
  local kind=$1 name=$2 version=$3 file=$4
  case "$kind" in
    deb) dpkg-deb -f "$file" Package Version 2>/dev/null | awk '{printf "%s%s", (NR > 1 ? " " : ""), $2}' ;;
    debsrc)
      case "$file" in
        *.dsc) awk '/^Source:/ && !s {s = $2} /^Version:/ && !v {v = $2} END {if (s != "") print s " " v}' "$file" ;;
        *)
          # An orig tarball is named by the upstream version, a Debian
          # tarball by the whole version, both without the epoch.
          local plain=${version#*:} base
          base=$(basename "$file")
          case "$base" in
            "${name}_${plain%-*}.orig."* | "${name}_${plain%-*}.orig-"* | "${name}_$plain."*) echo "$name $version" ;;
            *) echo "the file $base" ;;
          esac
          ;;
      esac
      ;;
    npm)
      tar -xzOf "$file" --occurrence=1 package/package.json 2>/dev/null |
        python3 -c 'import json, sys; p = json.load(sys.stdin); print(p["name"], p["version"])' 2>/dev/null
      ;;
  esac
}

# A row's name and version are those of the file it pins, so that the
# manifest says what the folder holds.
check_row_version() {
  local kind=$1 name=$2 version=$3 file=$4 what=$5 holds
  holds=$(file_holds "$kind" "$name" "$version" "$file")
  if [ "$holds" != "$name $version" ]; then
    rm -f "$file"
    die "scripts/runtime.tsv says $what, but its file holds ${holds:-no name or version}; nothing was put in place"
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
# put in place: a file that is missing or wrong stops the fill at once. A
# Debian row's fallback (the table's last column, "-" for none) is an
# address of the same file outside the archive's pool (Debian's snapshot
# archive), asked only when the pool does not serve it.
fetch_all() {
  local kind name version from use digest path into fallback needs_archive=false
  while IFS=$'\t' read -r kind name version from use digest path into fallback; do
    case "$kind" in deb | debsrc) needs_archive=true ;; esac
  done < <(table_rows)
  archive=""
  if $needs_archive; then archive=$(debian_archive) || exit 1; fi
  while IFS=$'\t' read -r kind name version from use digest path into fallback; do
    local fetcher=apt_fetch what="$name $version" file
    case "$kind" in
      deb | debsrc) what="$what ($(basename "$path"))" ;;
      npm) fetcher=curl_fetch ;;
      *) die "scripts/runtime.tsv: unknown kind '$kind'" ;;
    esac
    if [ "$fallback" = - ]; then fallback=""; fi
    file=$(row_file "$kind" "$name" "$version" "$path")
    fetch_checked "$fetcher" "$(row_url "$kind" "$name" "$version" "$path")" "$fallback" "$file" "$digest" "$what"
    check_row_version "$kind" "$name" "$version" "$file" "$what"
  done < <(table_rows)
}
