# Shared by the start scripts (sourced, not a test of its own).
# start LOG MESSAGE: runs the program until MESSAGE is logged, then stops it; a start that logs
# "bootstrap failed" or "schema upgrade failed" without being asked to fails the script.
start() {
  local log="$1" want="$2"
  "$quorel" --headless --web-port 0 --data-dir "$work/data" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q "$want" "$log" && break; sleep 0.1; done
  grep -q "$want" "$log" || { cat "$log"; echo "never logged: $want"; exit 1; }
  kill -TERM "$pid"
  wait "$pid"
  pid=""
  if [[ "$want" != "bootstrap failed" ]] && grep -q "bootstrap failed\|schema upgrade failed" "$log"; then cat "$log"; exit 1; fi
}
