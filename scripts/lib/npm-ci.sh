#!/bin/sh
# npm-ci.sh NPM FOLDER
# Installs the packages FOLDER's package-lock.json pins (npm ci), unless
# npm's note of what it installed (node_modules/.package-lock.json) is newer
# than the lock: an older note means the packages changed since.
#
# npm runs on Node.js, which trusts only the CAs it was built with, not the
# system's store: it is given that store too (NODE_EXTRA_CA_CERTS, unless
# the caller set one), the file OpenSSL and so curl and APT read
# (SSL_CERT_FILE, by default /etc/ssl/certs/ca-certificates.crt), so that a
# proxy that intercepts TLS with a CA the system trusts is trusted by npm as
# by the fill. A certificate npm does not trust is said as the fill says it.
set -eu
npm=$1
cd "$2"
if [ node_modules/.package-lock.json -nt package-lock.json ]; then exit 0; fi
store=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r "$store" ]; then
  NODE_EXTRA_CA_CERTS=$store
  export NODE_EXTRA_CA_CERTS
fi
said=$(mktemp)
trap 'rm -f "$said"' EXIT
status=0
"$npm" ci --no-audit --no-fund 2>"$said" || status=$?
cat "$said" >&2
if [ "$status" -ne 0 ] && grep -q -E 'code (SELF_SIGNED_CERT_IN_CHAIN|DEPTH_ZERO_SELF_SIGNED_CERT|UNABLE_TO_GET_ISSUER_CERT|UNABLE_TO_GET_ISSUER_CERT_LOCALLY|UNABLE_TO_VERIFY_LEAF_SIGNATURE|CERT_UNTRUSTED|CERT_HAS_EXPIRED|CERT_NOT_YET_VALID|ERR_TLS_CERT_ALTNAME_INVALID)$' "$said"; then
  echo "npm-ci: the packages of $(pwd) could not be fetched: the registry's certificate is not trusted here: a proxy that intercepts TLS, or a CA certificate missing from the system's store (/etc/ssl/certs), is the usual cause" >&2
fi
exit "$status"
