# Sourced by runtime.sh: the one lock under which fills take turns, and the
# sweep of what stopped fills and older tables left beside the folders.
#
# The lock is TAVIK_RUNTIME_HOME/.lock, open as descriptor 9; its holder
# writes into it who it is (pid, the start of that process, since when,
# which folder), so that a fill that must wait can say for whom.

# The start of process PID in clock ticks since boot (its stat's 22nd
# field), which tells it from a later process of the same number.
process_start() {
  local line
  read -r line <"/proc/$1/stat" 2>/dev/null || return 1
  set -f
  # shellcheck disable=SC2086
  set -- ${line##*) }
  set +f
  echo "${20:-}"
}

# Who holds the lock, as the note in it says.
lock_holder() {
  local pid="" start="" since="" folder="" field
  while IFS= read -r field; do
    case "$field" in
      pid=*) pid=${field#pid=} ;;
      start=*) start=${field#start=} ;;
      since=*) since=${field#since=} ;;
      folder=*) folder=${field#folder=} ;;
    esac
  done <"$home/.lock"
  if [ -z "$pid" ]; then
    echo "another fill, which left no note of who it is (an older Tavik's)"
  elif [ "$(process_start "$pid" || true)" = "$start" ]; then
    echo "the fill of process $pid, filling $folder since $since"
  else
    echo "what is left of the fill of process $pid, which filled $folder from $since and has ended; its build is being stopped"
  fi
}

take_lock() {
  if ! flock -n 9; then
    say "waiting for the private runtime folder's lock, held by $(lock_holder); a fill that builds the engines holds it for that whole build (about 12 minutes on two cores), and this one goes on by itself once it is done"
    flock 9
  fi
  printf 'pid=%s\nstart=%s\nsince=%s\nfolder=%s\n' "$$" "$(process_start $$)" "$(date '+%Y-%m-%d %H:%M:%S')" "$dir" \
    >"$home/.lock"
}

# Clears the note while the lock is still held; closing descriptor 9 (or
# this process's end) frees it.
release_lock() { : >"$home/.lock"; }

# Under the lock no other fill runs, so every work folder is a stopped
# fill's. Of the folders of other keys (other tables, recipes, compilers)
# the one used last stays, for a checkout of another Tavik on this machine;
# the others go. A folder goes without its .complete first, so that nothing
# takes a half-removed folder for a whole one.
sweep_home() {
  local gone=0 older=0 path
  for path in "$home"/.fill.*; do
    [ -d "$path" ] || continue
    gone=$((gone + $(du -sm "$path" | cut -f1)))
    rm -rf "$path"
  done
  local kept=false
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if ! $kept && [ -f "$path/.complete" ]; then
      kept=true
      continue
    fi
    rm -f "$path/.complete"
    rm -rf "$path"
    older=$((older + 1))
  done < <(other_folders)
  if [ "$gone" -gt 0 ]; then say "removed the work folder of a fill that was stopped ($gone MB)"; fi
  if [ "$older" -gt 0 ]; then say "removed $older folder(s) of older tables or toolchains; the one used last stays"; fi
  return 0
}

# The folders of other keys, the one used last first.
other_folders() {
  local path
  for path in "$home"/*; do
    [ -d "$path" ] && [ "$path" != "$dir" ] || continue
    [[ "$(basename "$path")" =~ ^[0-9a-f]{16}$ ]] || continue
    if [ -f "$path/.complete" ]; then
      printf '%s\t%s\n' "$(stat -c %.9Y "$path/.complete")" "$path"
    else
      printf '0\t%s\n' "$path"
    fi
  done | LC_ALL=C sort -rg | cut -f2
}
