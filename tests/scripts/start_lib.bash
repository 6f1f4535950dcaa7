# Shared by the start scripts (sourced at the top level, not a test of its own): the frame of
# lib/frame.bash and a start until a line is logged.
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
# start LOG MESSAGE: runs the program until MESSAGE is logged, then stops it; a start that logs
# "bootstrap failed" or "schema upgrade failed" without being asked to fails the script. Asked
# for "bootstrap failed", it wants the program to end on its own with a non-zero status, as a
# headless start that failed does.
start() {
  local log="$1" want="$2"
  "$quorel" --headless --web-port 0 --data-dir "$work/data" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 20); do grep -q "$want" "$log" && break; sleep 0.1; done
  grep -q "$want" "$log" || { cat "$log"; echo "never logged: $want"; exit 1; }
  if [[ "$want" == "bootstrap failed" ]]; then
    for _ in $(tenths 10); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { cat "$log"; echo "still running after a failed start"; exit 1; }
    local rc=0
    wait "$pid" || rc=$?
    pid=""
    [[ $rc -ne 0 ]] || { cat "$log"; echo "a failed start exited 0"; exit 1; }
    return 0
  fi
  kill -TERM "$pid"
  wait "$pid"
  pid=""
  if grep -q "bootstrap failed\|schema upgrade failed" "$log"; then cat "$log"; exit 1; fi
}
