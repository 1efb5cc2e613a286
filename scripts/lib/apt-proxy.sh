#!/bin/sh
# apt-proxy.sh URL
# Prints the proxy APT's configuration names for URL's scheme
# (Acquire::https::Proxy, or Acquire::http::Proxy, which APT's https method
# falls back to), without the credentials it may hold, when the environment
# names none for curl and npm (http_proxy, https_proxy, all_proxy): they read
# the environment alone, so on a network reached only through APT's proxy
# they find no way out. Prints nothing otherwise.
set -eu
url=$1
scheme=${url%%:*}
case "$scheme" in
  https) [ -z "${https_proxy:-}${HTTPS_PROXY:-}${all_proxy:-}${ALL_PROXY:-}" ] || exit 0 ;;
  http) [ -z "${http_proxy:-}${all_proxy:-}${ALL_PROXY:-}" ] || exit 0 ;;
  *) exit 0 ;;
esac
proxy=""
for option in "Acquire::$scheme::Proxy" Acquire::http::Proxy; do
  eval "$(apt-config shell proxy "$option" 2>/dev/null)" || proxy=""
  [ -z "$proxy" ] || break
done
case "$proxy" in "" | DIRECT | false) exit 0 ;; esac
# scheme://user:password@host:port/ -> scheme://host:port/
case "$proxy" in *://*@*) proxy="${proxy%%://*}://${proxy#*@}" ;; esac
echo "$proxy"
