#!/usr/bin/env bash
# The loopback command bridge of a headless start: the boot state, the shell's texts for an
# unknown command and a bad argument, a refused token, and the private token file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
token_file="$data/ipc-bridge.token"

start_bridge --web-port 0 --lan-port 0
grep -q "127.0.0.1:$port" "$log" || { cat "$log"; echo "not on the loopback address"; exit 1; }
[[ "$(stat -c %a "$token_file")" == 600 ]] || { echo "token file not 0600"; exit 1; }
token="$(cat "$token_file")"
[[ ${#token} -eq 64 ]] || { echo "token of unexpected length"; exit 1; }

# call TOKEN BODY: prints the status code; the answer is in $work/body.
call() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $1" -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:$port/__ipc/invoke"
}
expect() {  # expect STATUS BODY TOKEN REQUEST
  local got
  got="$(call "$3" "$4")"
  [[ "$got" == "$1" && "$(cat "$work/body")" == "$2" ]] || {
    cat "$log"; echo "for $4: got $got $(cat "$work/body"), want $1 $2"; exit 1; }
}

# The boot state: "loading" until the bootstrap has opened the fresh database, then
# "needs_setup" (no Zuv credentials yet).
state=""
for _ in $(tenths 10); do
  [[ "$(call "$token" '{"command":"get_startup_state"}')" == 200 ]] || { cat "$work/body"; exit 1; }
  state="$(cat "$work/body")"
  [[ "$state" == '{"status":"needs_setup"}' ]] && break
  [[ "$state" == '{"status":"loading"}' ]] || { echo "unexpected boot state $state"; exit 1; }
  sleep 0.1
done
[[ "$state" == '{"status":"needs_setup"}' ]] || { cat "$log"; echo "boot state stayed $state"; exit 1; }
# A fresh folder runs the whole start-up sequence, with no failure on the way.
for _ in $(tenths 10); do grep -q 'bootstrap finished' "$log" && break; sleep 0.1; done
grep -q 'bootstrap finished' "$log" || { cat "$log"; echo "the bootstrap did not finish"; exit 1; }
if grep -q 'bootstrap failed\|ERROR' "$log"; then cat "$log"; echo "a fresh start logged a failure"; exit 1; fi

expect 422 '{"error":"Command Login not found"}' "$token" '{"command":"Login","args":{}}'
expect 422 '{"error":"invalid args `url` for command `open_external_url`: command open_external_url missing required key url"}' \
  "$token" '{"command":"open_external_url","args":{}}'
expect 422 '{"error":"izin verilmeyen URL: file:///etc/passwd"}' "$token" \
  '{"command":"open_external_url","args":{"url":"file:///etc/passwd"}}'
last="${token: -1}"
[[ "$last" == 0 ]] && other=1 || other=0
expect 401 '{"error":"unauthorized"}' "${token%?}$other" '{"command":"get_startup_state"}'
expect 401 '{"error":"unauthorized"}' "" '{"command":"get_startup_state"}'
expect 400 '{"error":"the body must be a JSON object"}' "$token" 'not json'

# restart_app replaces the process by a fresh start with the same arguments: the new image must
# get the bridge's port (and every other) back, so nothing of the old one may survive the exec.
restart_log_start=$(wc -l <"$log")
call "$token" '{"command":"restart_app","args":{}}' >/dev/null 2>&1 || true
for _ in $(tenths 15); do
  [[ "$(tail -n +"$((restart_log_start + 1))" "$log" | grep -c 'ipc bridge listening')" -ge 1 ]] && break
  sleep 0.1
done
after="$(tail -n +"$((restart_log_start + 1))" "$log")"
grep -q 'ipc bridge listening' <<<"$after" || { cat "$log"; echo "the restarted program never listened"; exit 1; }
kill -0 "$pid" || { cat "$log"; echo "the restarted program died"; exit 1; }
if grep -q 'Address already in use\|ERROR' <<<"$after"; then cat "$log"; echo "the restart found its ports taken"; exit 1; fi
token="$(cat "$token_file")"
state=""
for _ in $(tenths 10); do
  state="$(call "$token" '{"command":"get_startup_state"}')" && [[ "$state" == 200 ]] && break
  sleep 0.1
done
[[ "$state" == 200 ]] || { cat "$log"; echo "the restarted bridge does not answer"; exit 1; }

kill -TERM "$pid"
wait "$pid"
pid=""
[[ ! -e "$token_file" ]] || { echo "token file left behind"; exit 1; }
echo "ipc bridge: ok"
