# Shared by the window scripts (sourced at the top level, so that it sees the script's arguments): a
# scratch home, the program on the virtual display, waits and screenshots.
source "$(dirname "${BASH_SOURCE[0]}")/time_scale.bash"
window_script_args=("$@")

# on_virtual_display TOOL...: the script runs again under a virtual display and a session bus of
# its own, once each TOOL is found; in that run this returns at once.
on_virtual_display() {
  [[ -z "${QUOREL_WINDOW_TEST_DISPLAY:-}" ]] || return 0
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
  done
  export QUOREL_WINDOW_TEST_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash "$0" ${window_script_args[@]+"${window_script_args[@]}"}
}

fail() {
  echo "FAIL: $*"
  [[ -n "${log:-}" && -f "$log" ]] && { echo "--- program output"; tail -n 60 "$log"; }
  [[ -n "${debug_log:-}" && -f "$debug_log" ]] && { echo "--- window-debug.log"; tail -n 60 "$debug_log"; }
  exit 1
}

# descendants PID: the processes under PID, each child before its own children.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# The web engine's helper processes of the program: they outlive its end for a moment and go on
# writing their caches under $work, which then cannot be removed, so the cleanup waits for them.
helpers=()

window_cleanup() {
  if running "${pid:-}"; then
    helpers+=($(descendants "$pid"))
    reap -KILL "$pid"
  fi
  # The helpers of a program that had already ended are nobody's descendants any more: they are
  # known by the scratch cache folder in their environment.
  local e p
  for e in /proc/[0-9]*/environ; do
    p="${e#/proc/}"
    p="${p%/environ}"
    [[ "$p" == "$$" ]] && continue
    grep -qzx "XDG_CACHE_HOME=$work/cache" "$e" 2>/dev/null && helpers+=("$p")
  done
  helpers_gone 5 || for p in "${helpers[@]}"; do alive "$p" && kill -KILL "$p" 2>/dev/null; done
  helpers_gone 5 || true
  # A process that was missed may still add a file while the folder is removed.
  for _ in $(tenths 5); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$work"
}

# helpers_gone SECONDS: waits (scaled) until no helper process runs; false if one still does.
helpers_gone() {
  local p left
  for _ in $(tenths "$1"); do
    left=0
    for p in "${helpers[@]}"; do alive "$p" && left=1; done
    ((left)) || return 0
    sleep 0.1
  done
  return 1
}

# window_test_setup QUOREL: a private home for the program and the screenshot folder.
window_test_setup() {
  quorel="$1"
  # build/<preset>/src/quorel → build/<preset>/ui-screenshots/window
  shots="$(dirname "$(dirname "$quorel")")/ui-screenshots/window"
  mkdir -p "$shots"
  work="$(mktemp -d)"
  at_exit window_cleanup
  mkdir -m 700 "$work/run"
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" QUOREL_LOG=info QUOREL_WINDOW_DEBUG=1
  # Containers rarely allow the web process its own namespaces; the pages are the program's own.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  # No accessibility bus: its launcher would outlive the test and hold its output open.
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  mkdir -p "$HOME"
  data="$work/data"
  log="$work/out.log"
  debug_log="$data/window-debug.log"
}

start_window_program() {
  "$quorel" --data-dir "$data" --web-port 0 --lan-port 0 "$@" >"$log" 2>&1 &
  pid=$!
}

# wait_for FILE PATTERN SECONDS: waits until FILE holds a line matching PATTERN, at most SECONDS
# (scaled).
wait_for() {
  local file="$1" pattern="$2" seconds="$3"
  for _ in $(tenths "$seconds"); do
    [[ -f "$file" ]] && grep -q -- "$pattern" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $pattern"
    sleep 0.1
  done
  fail "never seen: $pattern"
}

main_window_id() {
  local id=""
  for _ in $(tenths 10); do
    id="$(xdotool search --onlyvisible --name '^Quorel$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$id" ]] && break
    sleep 0.1
  done
  echo "$id"
}

# take_screenshot WINDOW NAME: the window as <shots>/NAME.png once the page has drawn. The page
# draws some time after its load: the picture is taken again until it shows more than a few
# colours; one that stays flat past the deadline fails.
take_screenshot() {
  local out="$shots/$2.png" colours=0
  for _ in $(tenths 30); do
    xwd -silent -id "$1" | convert xwd:- "$out" || fail "screenshot failed"
    colours="$(identify -format '%k' "$out")"
    [[ "$colours" -gt 8 ]] && break
    sleep 0.1
  done
  [[ "$colours" -gt 8 ]] || fail "the window shows $colours colours only: nothing drawn ($out)"
  echo "screenshot: $out"
}

# stop_window_program SIGNAL: the program must end with status 0.
stop_window_program() {
  helpers+=($(descendants "$pid"))
  kill -"$1" "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [[ $rc -eq 0 ]] || fail "exit status $rc after SIG$1"
}
