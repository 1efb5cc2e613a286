# Sourced by runtime-fetch.sh: which of the system's APT sources is Debian's
# own archive, asked of APT itself, so that the sources are read exactly as
# apt-get reads them (one-line and deb822 files, folded fields, options,
# disabled entries, mirror lists, APT_CONFIG).

# The release Tavik is built for. The main archive's pool serves the files
# of every suite, so its entry for this release (or its updates) is enough.
DEBIAN_CODENAME=bookworm

# APT's deb and deb-src entries in the order APT reads its sources, each
# once: "repository<TAB>suite as written<TAB>origin<TAB>label<TAB>codename".
# The last three come from the entry's Release file in APT's lists and are
# empty when APT has none. Extra arguments go to apt-get indextargets.
apt_entries() {
  local format=$'$(TARGET_OF)\t$(REPO_URI)\t$(RELEASE)\t$(ORIGIN)\t$(LABEL)\t$(CODENAME)'
  apt-get indextargets --format "$format" "$@" | awk -F'\t' -v OFS='\t' '
    $1 == "deb" || $1 == "deb-src" {
      # A field APT does not know is printed as written: "$(ORIGIN)".
      for (i = 2; i <= NF; i++) if ($i ~ /^\$\(/) $i = ""
      line = $2 OFS $3 OFS $4 OFS $5 OFS $6
      if (!seen[line]++) print line
    }'
}

# apt_entries, or the fill stops with what APT said.
read_apt_entries() {
  local said=$files/apt-said entries
  if ! entries=$(apt_entries "$@" 2>"$said"); then
    die "APT could not read its sources: $(sed -n 's/^E: //p' "$said" | awk '!seen[$0]++ {printf "%s%s", (n++ ? "; " : ""), $0}')"
  fi
  rm -f "$said"
  printf '%s\n' "$entries"
}

# "origin<TAB>label<TAB>codename" of the Release file REPO serves for SUITE,
# fetched through APT's downloader; nothing when it serves none. When REPO
# was not reached or not trusted, prints how (not_fetched) and fails with
# FETCH_UNREACHED or FETCH_UNTRUSTED.
served_release() {
  local repo=${1%/} suite=$2 folder name said status
  folder=$(mktemp -d "$files/release.XXXXXX")
  for name in InRelease Release; do
    status=0
    said=$(apt_fetch "$repo/dists/$suite/$name" "$folder/$name") || status=$?
    if [ "$status" -eq 0 ]; then
      awk -v OFS='\t' '
        /^Origin:/ && origin == "" { origin = $2 }
        /^Label:/ && label == "" { label = $2 }
        /^Codename:/ && codename == "" { codename = $2 }
        /^(SHA256|MD5Sum|SHA1|SHA512):/ { exit }
        END { print origin, label, codename }' "$folder/$name"
      break
    fi
    case "$status" in
      "$FETCH_UNREACHED" | "$FETCH_UNTRUSTED")
        rm -rf "$folder"
        not_fetched "$repo/dists/$suite/$name" "$status" "$said"
        return "$status"
        ;;
    esac
  done
  rm -rf "$folder"
}

is_debian_release() {
  local origin=$1 codename=$2
  [ "$origin" = Debian ] && { [ "$codename" = "$DEBIAN_CODENAME" ] || [ "$codename" = "$DEBIAN_CODENAME-updates" ]; }
}

# The Debian archive the system's APT sources name for Debian's release
# (by the Origin and Codename of its Release file, whatever suite name the
# entry uses: bookworm, oldstable, ...), its URI as APT writes it
# (mirror+file: included); TAVIK_DEBIAN_ARCHIVE names another (a mirror).
# An entry APT's lists hold no Release file for (no apt-get update since it
# was added) is asked for its Release file. Stops the fill, saying why, when
# none is Debian's.
debian_archive() {
  if [ -n "${TAVIK_DEBIAN_ARCHIVE:-}" ]; then
    echo "$TAVIK_DEBIAN_ARCHIVE"
    return
  fi
  local known unknown
  known=$(read_apt_entries) || exit 1
  local repo suite origin label codename security=""
  while IFS=$'\t' read -r repo suite origin label codename; do
    [ -n "$repo" ] || continue
    if is_debian_release "$origin" "$codename"; then
      echo "$repo"
      return
    fi
    if [ "$origin" = Debian ] && [ "$codename" = "$DEBIAN_CODENAME-security" ]; then security=$repo; fi
  done <<<"$known"
  unknown=$(read_apt_entries --no-release-info) || exit 1
  local served status unreached=""
  while IFS=$'\t' read -r repo suite _; do
    # Entries whose Release file APT has were judged above; a flat
    # repository (suite "./") is no Debian archive.
    [ -n "$repo" ] && [ "${suite%/}" = "$suite" ] || continue
    if awk -F'\t' -v r="$repo" -v s="$suite" '$1 == r && $2 == s {found = 1} END {exit !found}' <<<"$known"; then
      continue
    fi
    say "asking $repo for its Release file of $suite, which APT's lists lack (no apt-get update since the source was added)"
    status=0
    served=$(served_release "$repo" "$suite") || status=$?
    if [ "$status" -ne 0 ]; then
      # Which archive it is cannot be known: said if none other is Debian's.
      unreached="$unreached${unreached:+; and }its Release file $served"
      continue
    fi
    IFS=$'\t' read -r origin label codename <<<"$served"
    if is_debian_release "$origin" "$codename"; then
      echo "$repo"
      return
    fi
    if [ "$origin" = Debian ] && [ "$codename" = "$DEBIAN_CODENAME-security" ]; then security=$repo; fi
  done <<<"$unknown"
  local why="the private runtime folder takes its Debian files from the pool of Debian's archive for $DEBIAN_CODENAME that the system's APT sources name (in /etc/apt/sources.list or /etc/apt/sources.list.d/), or from TAVIK_DEBIAN_ARCHIVE"
  if [ -n "$unreached" ]; then
    die "no Debian archive could be found, as a source APT's lists know nothing of could not be asked which archive it is: $unreached; $why"
  fi
  if [ -n "$security" ]; then
    die "no Debian archive is configured: APT's sources name only Debian's security archive ($security), whose pool holds security updates alone; $why"
  fi
  die "no Debian archive is configured: $why"
}
