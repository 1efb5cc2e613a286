#!/usr/bin/env bash
# runtime-supervise.sh COMMAND [ARGUMENT...]
# Runs COMMAND for runtime.sh fill, which starts this script with setsid:
# as the leader of a session of its own, its standard input a pipe that only
# the fill writes. The pipe reaches its end when the fill is gone, however
# it ended (Ctrl-C, a closed terminal, the OOM killer's SIGKILL); then every
# process of the session is stopped. ninja starts each compiler in a process
# group of its own, but none leaves the session, so none outlives the fill.
# COMMAND runs without the fill's lock descriptor (9): the lock is free
# once this script and the fill are gone, and this script goes last.
set -u
session=$$

# Every process of this session but this one and the caller: first frozen
# (until a pass finds none it has not frozen, so that none can start
# another or report its child's end), then killed. Builtins only, so the
# sweep starts no process of its own.
stop_session() {
  local me=$BASHPID frozen=" " found stat pid line
  while :; do
    found=false
    for stat in /proc/[0-9]*/stat; do
      pid=${stat#/proc/}
      pid=${pid%/stat}
      case "$frozen" in *" $pid "*) continue ;; esac
      if [ "$pid" = "$me" ] || [ "$pid" = "$session" ]; then continue; fi
      read -r line 2>/dev/null <"$stat" || continue
      # After the command's name: state, parent, process group, session.
      set -f
      # shellcheck disable=SC2086
      set -- ${line##*) }
      set +f
      [ "${4:-}" = "$session" ] || continue
      kill -STOP "$pid" 2>/dev/null || continue
      frozen+="$pid "
      found=true
    done
    $found || break
  done
  for pid in $frozen; do kill -KILL "$pid" 2>/dev/null || true; done
}

# The watcher: the pipe ends with the fill. (A background job's standard
# input would be /dev/null, hence descriptor 3.)
exec 3<&0
(
  while read -r -u 3 _; do :; done
  stop_session
) &
# Its end is no news to report.
disown $!

"$@" </dev/null 3<&- 9>&- &
work=$!
status=0
# Quiet: a stopped fill has said so itself.
{ wait "$work"; } 2>/dev/null || status=$?
# Whatever COMMAND left behind goes with it, the watcher too.
stop_session
exit "$status"
