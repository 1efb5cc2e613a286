#!/usr/bin/env bash
# The one rule for what another account may have changed, for the fill's
# runtime copies (runtime-copies.sh sources this file) and for the records
# an uninstall reads (cmake/uninstall.cmake runs it):
#
#   path-trust.sh PATH   prints why PATH, or a folder above it, may not be
#                        trusted by the user who runs it; nothing when it
#                        may (the status is 0 either way, 2 for bad usage)
#
# A path is trusted when it is owned by root or this user and, unless it is
# a link, nobody but its owner may write it: not others, nor its group
# unless that is its owner's private group (the rule Debian's OpenSSH
# applies to authorized_keys), nor anyone an access list (ACL) names, whose
# write right shows only as the group's bits. A folder above it that others
# may write is trusted when it is sticky (/tmp): in it only an entry's
# owner, root or this user as checked one level down, may rename or remove
# it. A path through a link is judged both as named and as the system
# reaches it: every link on the way, and every folder it passes through.

# Whether the group GID has one member, the user OWNER (a uid), and no
# other: the private group Debian gives each user, which makes a file that
# its group may write writable by its owner alone. Answers are kept in
# private_groups, as a copy's files share a few groups.
declare -A private_groups=()
private_group_of() {
  local gid=$1 owner=$2
  if [ -z "${private_groups[$gid:$owner]:-}" ]; then
    local name entry primary others answer=no
    name=$(getent passwd "$owner" | cut -d: -f1)
    if entry=$(getent group "$gid") && [ -n "$name" ]; then
      primary=$(getent passwd | awk -F: -v gid="$gid" '$4 == gid {print $3}' | sort -u)
      others=${entry##*:}
      if { [ -z "$primary" ] || [ "$primary" = "$owner" ]; } && { [ -z "$others" ] || [ "$others" = "$name" ]; } &&
        [ -n "$primary$others" ]; then
        answer=yes
      fi
    fi
    private_groups[$gid:$owner]=$answer
  fi
  [ "${private_groups[$gid:$owner]}" = yes ]
}

# Whether PATH has an access list beyond its mode: ls marks it with a "+"
# after the mode (an ACL's mask then stands in the group's bits).
has_access_list() {
  local mode
  mode=$(LC_ALL=C ls -ld -- "$1" 2>/dev/null | cut -d' ' -f1)
  [ "${mode:10:1}" = + ]
}

# Sets untrusted to why PATH (with WHERE "above": a folder above what is
# judged) may not be trusted by the user ME (a uid), or to nothing.
judge_path() {
  local path=$1 where=$2 owner group mode type
  untrusted=""
  # stat names the type in the user's language ("Verzeichnis"): read in C.
  if ! read -r owner group mode type < <(LC_ALL=C stat -c '%u %g %a %F' -- "$path" 2>/dev/null); then
    untrusted="$path cannot be looked at"
    return
  fi
  if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
    untrusted="$path is owned by $(id -nu "$owner" 2>/dev/null || echo "user $owner"), not by root or this user"
    return
  fi
  [ "$type" != "symbolic link" ] || return 0
  local bits=$((8#$mode))
  if [ "$where" = above ] && [ "$type" = directory ] && [ $((bits & 8#1000)) -ne 0 ]; then return 0; fi
  if [ $((bits & 8#002)) -ne 0 ]; then
    untrusted="$path may be written by others (mode $mode), not by its owner alone"
  elif [ $((bits & 8#020)) -ne 0 ] && has_access_list "$path"; then
    untrusted="$path has an access list (ACL) that lets others than its owner write it"
  elif [ $((bits & 8#020)) -ne 0 ] && ! private_group_of "$group" "$owner"; then
    untrusted="$path may be written by its group $(getent group "$group" | cut -d: -f1) (mode $mode), not by its owner alone"
  fi
}

# Prints why PATH or a folder above it may not be trusted, or nothing: PATH
# as named (a link on the way is judged by its owner, and so are the
# folders it lies in), then as the system reaches it (path_walk_untrusted_because).
path_untrusted_because() {
  local path=$1 untrusted
  path_chain_untrusted_because "$path"
  if [ -z "$untrusted" ]; then path_walk_untrusted_because "$path"; fi
  if [ -n "$untrusted" ]; then echo "$untrusted"; fi
}

# The most links followed on the way to a path, as the kernel allows.
MOST_LINKS=40

# Sets untrusted to why a folder or link met on the way to PATH, as the
# system resolves it from the root (every link followed where it leads,
# ".." from where a link led), may not be trusted, or to nothing. Every
# folder passed through is judged, so the folder a link lies in is judged
# as well as the folders where the path really is: a link in a folder
# that another account may write could be made to lead elsewhere.
path_walk_untrusted_because() {
  local rest=$1 at=/ part next target links=0
  judge_path / above
  [ -z "$untrusted" ] || return 0
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [ "$part" = "$rest" ]; then rest=""; else rest=${rest#*/}; fi
    while [ "${rest#/}" != "$rest" ]; do rest=${rest#/}; done
    case "$part" in
      "" | .) continue ;;
      ..)
        at=$(dirname -- "$at")
        continue
        ;;
    esac
    next=${at%/}/$part
    if [ -L "$next" ]; then
      judge_path "$next" own
      [ -z "$untrusted" ] || return 0
      links=$((links + 1))
      if [ "$links" -gt "$MOST_LINKS" ] || ! target=$(readlink -- "$next"); then
        untrusted="$1 cannot be looked at (more than $MOST_LINKS links on its way)"
        return 0
      fi
      case "$target" in /*) at=/ ;; esac
      rest=$target${rest:+/$rest}
      continue
    fi
    if [ -n "$rest" ]; then judge_path "$next" above; else judge_path "$next" own; fi
    [ -z "$untrusted" ] || return 0
    at=$next
  done
}

# Sets untrusted to why PATH, or a folder above it by name, may not be
# trusted, or to nothing.
path_chain_untrusted_because() {
  local folder=$1 where=own
  while :; do
    judge_path "$folder" "$where"
    [ -z "$untrusted" ] || return 0
    [ "$folder" != / ] || break
    folder=$(dirname "$folder")
    where=above
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ $# -ne 1 ] || [ "${1:0:1}" != / ]; then
    echo "usage: path-trust.sh /absolute/path" >&2
    exit 2
  fi
  me=$(id -u)
  path_untrusted_because "$1"
fi
