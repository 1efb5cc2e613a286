#!/bin/sh
# npm-ci.sh NPM FOLDER
# Installs the packages FOLDER's package-lock.json pins (npm ci), unless
# npm's note of what it installed (node_modules/.package-lock.json) is newer
# than the lock: an older note means the packages changed since.
#
# npm runs on Node.js, which trusts only the CAs it was built with, not the
# system's store: it is given that store too (NODE_EXTRA_CA_CERTS), the
# file OpenSSL and so curl and APT read (SSL_CERT_FILE, by default
# /etc/ssl/certs/ca-certificates.crt), so that a proxy that intercepts TLS
# with a CA the system trusts is trusted by npm as by the fill. A file the
# caller names in NODE_EXTRA_CA_CERTS is added to it, not put in its place.
# A certificate npm does not trust is said as the fill says it, and so is a
# registry not reached while APT's configuration names a proxy npm does not
# read (apt-proxy.sh).
set -eu
npm=$1
lib=$(cd "$(dirname "$0")" && pwd)
cd "$2"
if [ node_modules/.package-lock.json -nt package-lock.json ]; then exit 0; fi
bundle=""
trap 'rm -f ${bundle:+"$bundle"}' EXIT
store=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}
if [ -r "$store" ]; then
  theirs=${NODE_EXTRA_CA_CERTS:-}
  NODE_EXTRA_CA_CERTS=$store
  if [ -n "$theirs" ] && [ "$theirs" != "$store" ]; then
    # Node.js reads one file, and stops at a certificate it cannot read:
    # the system's store first, then the caller's.
    if bundle=$(mktemp 2>/dev/null) && cat "$store" "$theirs" >"$bundle" 2>/dev/null; then
      NODE_EXTRA_CA_CERTS=$bundle
    fi
  fi
  export NODE_EXTRA_CA_CERTS
fi
# What npm says is kept in memory, not in a file: a temporary folder that
# is full would lose it.
status=0
exec 3>&1
said=$("$npm" ci --no-audit --no-fund 2>&1 1>&3) || status=$?
exec 3>&-
if [ -n "$said" ]; then printf '%s\n' "$said" >&2; fi
if [ "$status" -ne 0 ] && printf '%s\n' "$said" | grep -q -E 'code (SELF_SIGNED_CERT_IN_CHAIN|DEPTH_ZERO_SELF_SIGNED_CERT|UNABLE_TO_GET_ISSUER_CERT|UNABLE_TO_GET_ISSUER_CERT_LOCALLY|UNABLE_TO_VERIFY_LEAF_SIGNATURE|CERT_UNTRUSTED|CERT_HAS_EXPIRED|CERT_NOT_YET_VALID|ERR_TLS_CERT_ALTNAME_INVALID)$'; then
  # npm's own cafile (or ca) setting takes the place of every CA above.
  own=""
  cafile=$("$npm" config get cafile 2>/dev/null || true)
  case "$cafile" in "" | null | undefined) ;; *) own="; npm's cafile setting ($cafile, in an .npmrc or npm_config_cafile) puts its CAs in the place of all others, so it must hold that CA too" ;; esac
  echo "npm-ci: the packages of $(pwd) could not be fetched: the registry's certificate is not trusted here: a proxy that intercepts TLS, or a CA certificate missing from the system's store (/etc/ssl/certs), is the usual cause$own" >&2
fi
if [ "$status" -ne 0 ] && printf '%s\n' "$said" | grep -q -E 'code (ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH)$'; then
  registry=$("$npm" config get registry 2>/dev/null || true)
  proxy=$("$lib/apt-proxy.sh" "${registry:-https://registry.npmjs.org/}" 2>/dev/null || true)
  if [ -n "$proxy" ]; then
    echo "npm-ci: the packages of $(pwd) could not be fetched: the registry was not reached; APT's configuration names the proxy $proxy, which npm does not read: if the network is reached through it, set https_proxy to it (export https_proxy=$proxy) and run it again" >&2
  fi
fi
exit "$status"
