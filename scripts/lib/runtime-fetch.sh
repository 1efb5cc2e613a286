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

# APT's sandbox user (APT::Sandbox::User, _apt by default), whom APT runs
# its download methods as when root starts it; fails when there is none
# (APT then downloads as root itself).
apt_sandbox_user() {
  local user=""
  eval "$(apt-config shell user APT::Sandbox::User 2>/dev/null)"
  [ -n "$user" ] && [ "$user" != root ] && id -u -- "$user" >/dev/null 2>&1 && echo "$user"
}

# Whether FOLDER's disk takes one more MB: false when writing it fails for
# want of space.
space_left() {
  local probe said
  probe=$1/.space-probe.$$
  said=$( (head -c 1048576 /dev/zero >"$probe") 2>&1) || true
  rm -f -- "$probe"
  ! says_disk_full "$said"
}

# URL with its %XX escapes decoded.
url_decoded() {
  local s=${1//\\/\\\\}
  printf '%b' "${s//%/\\x}"
}

# The statuses of a fetch that failed: the server said it has no such
# file (404, 410); the server was not reached (a name not resolved, a
# connection refused, a timeout) or, with FETCH_UNTRUSTED, not trusted (its
# certificate not verified).
FETCH_NOT_THERE=3
FETCH_UNREACHED=5
FETCH_UNTRUSTED=6

# Fetches URL into FILE with APT's downloader, which checks the file
# against SHA256 (hex) when given; what APT answered is printed when it
# fails. Fails with FETCH_NOT_THERE, FETCH_UNREACHED or FETCH_UNTRUSTED
# (above), with 4 when APT received other bytes than SHA256 (printing
# their sha256:<hex>), with 2 when the disk is full (printing which
# folder), and with 1 otherwise.
apt_fetch() {
  local url=$1 file=$2 sha256=${3:-} said into=$2 sandbox="" user
  # As root, APT runs its download methods (which parse what the network
  # sends) as its sandbox user, who may not write into root's home: that
  # user gets a folder of its own to download into, as APT's own partial/
  # folders are, and the file is moved into place from there.
  if [ "$(id -u)" -eq 0 ] && user=$(apt_sandbox_user); then
    # Never the file system's root: the folder is made, or nothing is fetched.
    sandbox=$(mktemp -d "${TMPDIR:-/tmp}/tavik-download.XXXXXX" 2>&1) || {
      echo "$sandbox"
      return 1
    }
    chown -- "$user" "$sandbox"
    into=$sandbox/$(basename "$file")
  fi
  local hashes=()
  if [ -n "$sha256" ]; then hashes=("SHA256:$sha256"); fi
  # A file already in place would be asked for only if newer.
  rm -f "$file"
  if said=$(/usr/lib/apt/apt-helper download-file "$url" "$into" "${hashes[@]}" 2>&1 >/dev/null) &&
    [ -f "$into" ] && [ ! -L "$into" ]; then
    [ -n "$sandbox" ] || return 0
    local moved
    if moved=$(mv -f -- "$into" "$file" 2>&1) && [ -f "$file" ] && [ ! -L "$file" ]; then
      rm -rf -- "$sandbox"
      return 0
    fi
    rm -rf -- "$sandbox" "$file"
    if says_disk_full "$moved"; then
      dirname -- "$file"
      return 2
    fi
    echo "${moved:-the download was not a file}"
    return 1
  fi
  local full=false
  if says_disk_full "$said"; then full=true; fi
  rm -f "$file" "$file.FAILED"
  if [ -n "$sandbox" ]; then rm -rf -- "$sandbox"; fi
  if $full; then
    # The sandbox's folder, not the sandbox, which is gone.
    if [ -n "$sandbox" ]; then dirname -- "$sandbox"; else dirname -- "$into"; fi
    return 2
  fi
  # "E: Failed to fetch URL  REASON", then "E: Download Failed"; a hash
  # that does not match is followed by the hashes expected and received.
  # APT writes URL percent-encoded in its own way (a "+" as "%2b"), so the
  # line's address is compared with ours once both are decoded.
  local line reason="" received="" in_received=false failed_url status_said=""
  while IFS= read -r line; do
    case "$line" in
      "E: Download Failed") ;;
      "E: Failed to fetch "*)
        line=${line#"E: Failed to fetch "}
        failed_url=${line%% *}
        # One file was asked for: a failure at the address the archive
        # redirected it to is that file's status too.
        [ -n "$status_said" ] || status_said=$(echo "${line#* }" | tr -s ' ' | sed 's/^ //')
        if [ "$(url_decoded "$failed_url")" = "$(url_decoded "$url")" ]; then
          reason="$reason${reason:+; }${line#* }"
        else
          reason="$reason${reason:+; }$failed_url: ${line#* }"
        fi
        ;;
      E:*) reason="$reason${reason:+; }${line#E: }" ;;
      *"Hashes of received file:"*) in_received=true ;;
      *"- SHA256:"*) if $in_received && [ -z "$received" ]; then received=sha256:${line##*SHA256:}; fi ;;
    esac
  done <<<"$said"
  reason=$(echo "$reason" | tr -s ' ' | sed 's/^ //')
  if [ -n "$received" ]; then
    echo "$received"
    return 4
  fi
  echo "$reason"
  case "$status_said" in
    "404 "* | "410 "*) return "$FETCH_NOT_THERE" ;;
  esac
  case "$reason" in
    # The reasons APT's http and https methods give when they got no
    # answer at all: the server's certificate not verified, or the server
    # not reached (no route to it, as offline with a mirror or proxy named
    # by its address, is "Cannot initiate the connection").
    *"Certificate verification failed"* | *"certificate verification"* | *"No system certificates"*)
      return "$FETCH_UNTRUSTED" ;;
    *"Could not connect"* | *"Could not resolve"* | *"Temporary failure resolving"* | \
      *"Something wicked happened resolving"* | *"System error resolving"* | *"Unable to connect"* | \
      *"Cannot initiate the connection"* | *"Could not handshake"* | *"Connection timed out"* | \
      *"connection timed out"*)
      return "$FETCH_UNREACHED" ;;
  esac
  return 1
}

# Fetches URL into FILE with curl; when it fails, prints curl's own error
# line ("curl: (N) ...") and fails as apt_fetch does (FETCH_NOT_THERE,
# FETCH_UNREACHED, FETCH_UNTRUSTED, 2 for a full disk, printing which
# folder).
curl_fetch() {
  local url=$1 file=$2 said status=0
  said=$(curl -fsSL --retry 3 --retry-connrefused -o "$file" "$url" 2>&1) || status=$?
  [ "$status" -ne 0 ] || return 0
  # 23: curl could not write what it received.
  if [ "$status" -eq 23 ] && ! space_left "$(dirname -- "$file")"; then
    rm -f "$file"
    dirname -- "$file"
    return 2
  fi
  rm -f "$file"
  # curl says its error once for every try, and after some errors more
  # lines of advice (a web page to read): its last error line is the cause.
  local error
  error=$(grep '^curl: (' <<<"$said" | tail -n 1) || true
  echo "${error:-$(tail -n 1 <<<"$said")}"
  case "$status" in
    # The server's certificate (or the name it is for) not verified, the
    # CA store not read, the certificate's issuer not the one required.
    60 | 77 | 83) return "$FETCH_UNTRUSTED" ;;
    # No answer at all: a proxy or a name not resolved, a connection
    # refused, a timeout, no TLS session set up.
    5 | 6 | 7 | 28 | 35 | 51 | 53 | 54 | 58 | 59 | 66 | 90 | 91 | 97) return "$FETCH_UNREACHED" ;;
  esac
  case "$said" in
    *"error: 404"* | *"error: 410"*) return "$FETCH_NOT_THERE" ;;
  esac
  return 1
}

# How a fetch that got no answer from URL (FETCH_UNREACHED or
# FETCH_UNTRUSTED, with what the downloader SAID) is said: the server was
# never reached, so nothing is known of the file there.
not_fetched() {
  local url=$1 status=$2 said=$3
  echo -n "could not be fetched from $url: ${said:-no answer}"
  if [ "$status" = "$FETCH_UNTRUSTED" ]; then
    echo -n "; the server's certificate is not trusted here: a proxy that intercepts TLS, or a CA certificate" \
      "missing from the system's store (/etc/ssl/certs), is the usual cause"
  fi
  echo
}

# What a fetch through curl that reached no server (FETCHER and STATUS as
# fetch_checked has them) adds for a proxy APT's configuration names that
# curl does not read.
apt_proxy_hint() {
  local fetcher=$1 url=$2 status=$3 proxy
  [ "$fetcher" = curl_fetch ] && [ "$status" = "$FETCH_UNREACHED" ] || return 0
  proxy=$("$root/scripts/lib/apt-proxy.sh" "$url") || return 0
  [ -n "$proxy" ] || return 0
  echo -n "; APT's configuration names the proxy $proxy, which curl does not read: if the network is reached" \
    "through it, set ${url%%:*}_proxy to it (export ${url%%:*}_proxy=$proxy) and run it again"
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

# The folder to name for a full disk that FOLDER is on: the runtime
# folders' home for one of the fill's own folders in it.
full_folder() {
  case "$1" in
    "$home" | "$home"/*) echo "$home" ;;
    *) echo "$1" ;;
  esac
}

# Fetches a row's file into FILE (through FETCHER, apt_fetch or curl_fetch)
# from URL, or from FALLBACK (when not empty) when URL answers that it does
# not have it (404 or 410), and checks it against DIGEST; on any failure it
# stops the fill with what was not served, could not be fetched (no server
# reached or trusted) or did not match, and where (or that the disk is
# full). WHAT names the row for the message.
fetch_checked() {
  local fetcher=$1 url=$2 fallback=$3 file=$4 digest=$5 what=$6
  local kind=${digest%%[:-]*} sha256=""
  case "$kind" in
    sha256) sha256=${digest#sha256:} ;;
    sha512) ;;
    *) die "scripts/runtime.tsv: $what has no sha256: or sha512- digest" ;;
  esac
  local said status=0 said_there
  said=$("$fetcher" "$url" "$file" "$sha256") || status=$?
  case "$status" in
    0) ;;
    2) disk_full "$(full_folder "$said")" "$fill_needs_mb" ;;
    4) die "$what from $url does not match its digest in scripts/runtime.tsv (got $said); nothing was put in place" ;;
    "$FETCH_NOT_THERE")
      if [ -z "$fallback" ]; then
        die "$what was not served at $url (${said:-no answer}); the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else"
      fi
      status=0
      said_there=$("$fetcher" "$fallback" "$file" "$sha256") || status=$?
      case "$status" in
        0) ;;
        2) disk_full "$(full_folder "$said_there")" "$fill_needs_mb" ;;
        4) die "$what from $fallback does not match its digest in scripts/runtime.tsv (got $said_there); nothing was put in place" ;;
        "$FETCH_UNREACHED" | "$FETCH_UNTRUSTED")
          die "$what was not served at $url (${said:-no answer}) and $(not_fetched "$fallback" "$status" "$said_there")" ;;
        *) die "$what was not served at $url (${said:-no answer}) nor at $fallback (${said_there:-no answer}); the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else" ;;
      esac
      say "$what is no longer in the archive's pool ($url: ${said:-no answer}); taken from $fallback"
      url=$fallback
      ;;
    *)
      local asked=""
      if [ -n "$fallback" ]; then
        asked="; $fallback is asked only when the archive answers that it does not have the file (404 or 410)"
      fi
      case "$status" in
        "$FETCH_UNREACHED" | "$FETCH_UNTRUSTED")
          die "$what $(not_fetched "$url" "$status" "$said")$asked$(apt_proxy_hint "$fetcher" "$url" "$status")" ;;
      esac
      die "$what was not served at $url (${said:-no answer})$asked; the private runtime folder takes exactly the files of scripts/runtime.tsv and nothing else"
      ;;
  esac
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
    deb)
      # dpkg-deb unpacks the control member into the temporary folder: what
      # it says when it cannot is printed, and it fails.
      local fields
      fields=$(dpkg-deb -f "$file" Package Version 2>&1) || { echo "$fields"; return 1; }
      awk '{printf "%s%s", (NR > 1 ? " " : ""), $2}' <<<"$fields"
      ;;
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
        python3 -c 'import json, sys; p = json.load(sys.stdin); print(p["name"], p["version"])' 2>/dev/null || true
      ;;
  esac
}

# A row's name and version are those of the file it pins, so that the
# manifest says what the folder holds.
check_row_version() {
  local kind=$1 name=$2 version=$3 file=$4 what=$5 holds
  if ! holds=$(file_holds "$kind" "$name" "$version" "$file"); then
    if says_disk_full "$holds" || ! space_left "$temporary"; then disk_full "$temporary"; fi
    die "$what could not be read: $(grep -m 1 'error' <<<"$holds" || head -n 1 <<<"$holds")"
  fi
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

# Stops the fill, saying why, when the temporary folder (TMPDIR), where
# dpkg-deb unpacks a Debian file's control member and APT downloads as
# root, cannot take a folder: it is missing, no folder, or may not be
# written (a read-only file system).
temporary_checked() {
  local made why
  if made=$(mktemp -d "$temporary/tavik-probe.XXXXXX" 2>&1); then
    rmdir -- "$made"
    return
  fi
  if says_disk_full "$made"; then disk_full "$temporary"; fi
  if [ ! -e "$temporary" ]; then
    why="it does not exist"
  elif [ ! -d "$temporary" ]; then
    why="it is not a folder"
  else
    # mktemp's reason: "Read-only file system", "Permission denied".
    why="no folder can be made in it (${made##*: })"
  fi
  die "the temporary folder $temporary (TMPDIR) cannot be used: $why; set TMPDIR to a folder you may write (or unset it, for /tmp) and run it again"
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
  if $needs_archive; then
    temporary_checked
    archive=$(debian_archive) || exit 1
  fi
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
