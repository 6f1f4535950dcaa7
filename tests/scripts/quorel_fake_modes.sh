#!/usr/bin/env bash
# quorel-fake for people: --help lists every mode with its control API; it runs until a signal
# whatever its standard input (the old end with the input behind --exit-on-stdin-eof); a wrong
# command line or a mode that cannot start prints nothing on standard output and ends non-zero (one
# whose port is taken names the port and its option);
# --demo gives a believable institution with the entries and exits of the working day it names
# and new ones while it runs in the working hours, on the clock QUOREL_FAKE_CLOCK sets; every mode
# listens on the port --port asks for.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
fake="$3"
work="$(mktemp -d)"
pid=""
cleanup() {
  reap -KILL "$pid"
  rm -rf "$work"
}
at_exit cleanup
fail() { echo "FAIL: $*"; cat "$work/out" "$work/err" 2>/dev/null || true; exit 1; }

"$fake" --help >"$work/help" || fail "--help exited $?"
for mode in zuv tenant-check worker ingest update-feed relay presence mobile-service lila-v4 lila-v6 tds wecos bkds \
  mebbis mariadb viewer phone /__control/individuals /__control/activities /__control/answer --demo --port \
  --exit-on-stdin-eof; do
  grep -q -- "$mode" "$work/help" || fail "--help does not name $mode"
done

# A wrong command line: status 2, nothing started.
while IFS='|' read -r args want; do
  rc=0
  # shellcheck disable=SC2086
  env -u QUOREL_SERVICE_KEY "$fake" $args >"$work/out" 2>"$work/err" </dev/null || rc=$?
  [[ $rc -eq 2 ]] || fail "'$args' exited $rc"
  [[ ! -s "$work/out" ]] || fail "'$args' printed addresses"
  grep -qF -- "$want" "$work/err" || fail "'$args' said: $(cat "$work/err")"
done <<'EOF'
|no mode named
zuv bogus|unknown mode: bogus
zuv zuv|repeated mode: zuv
zuv --login x|mode zuv has no option --login
zuv --port x|--port: not a number: x
zuv tenant-check worker|worker needs QUOREL_SERVICE_KEY
EOF

# start ARGS...: until "ready", with standard input at its end from the start.
start() {
  "$fake" "$@" </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(tenths 10); do grep -q '"ready":true' "$work/out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
field() { python3 -c "import json,sys
for l in open(sys.argv[1]):
  j=json.loads(l)
  if j.get('mode')==sys.argv[2]: print(j[sys.argv[3]])" "$work/out" "$1" "$2"; }

# A port that is taken: the mode says so, and nothing of the others was announced.
python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(3600)' >"$work/held" &
holder=$!
for _ in $(tenths 10); do [[ -s "$work/held" ]] && break; sleep 0.1; done
taken="$(cat "$work/held")"
start zuv tenant-check --port "$taken"
rc=0
wait "$pid" || rc=$?
pid=""
kill "$holder"; wait "$holder" 2>/dev/null || true
[[ $rc -eq 1 ]] || fail "a taken port exited $rc"
[[ ! -s "$work/out" ]] || fail "a half start printed addresses"
# The line names the port and the option that set it, and the socket's own text without Boost's
# source location.
grep -qx "quorel-fake: tenant-check cannot start on port $taken (tenant-check --port $taken): bind: Address already in use" \
  "$work/err" || fail "no line tells the failed mode, its port and its option"

# A demo clock that does not read: status 2, nothing started.
rc=0
QUOREL_FAKE_CLOCK=14:00 "$fake" zuv --demo >"$work/out" 2>"$work/err" </dev/null || rc=$?
[[ $rc -eq 2 && ! -s "$work/out" ]] || fail "a clock of 14:00 exited $rc"
grep -q "QUOREL_FAKE_CLOCK" "$work/err" || fail "a clock of 14:00 said: $(cat "$work/err")"

# The demo institution, on the port asked, with its standard input at its end from the start, on
# a clock set to a Wednesday afternoon: the day so far, then new readings while it runs.
clock=2025-03-12T14:00:00+03:00
started="$(date +%s)"
QUOREL_FAKE_CLOCK=$clock start zuv --demo --port "$taken" tenant-check --demo
grep -q '"ready":true' "$work/out" || fail "never ready"
zuv="$(field zuv url)"
[[ "$zuv" == "http://127.0.0.1:$taken" ]] || fail "zuv not on the port asked: $zuv"
token="$(curl -sS -H 'Content-Type: application/json' --data '{"username":"kurum","password":"gizli-parola"}' \
  "$zuv/api/users/login/" | python3 -c 'import json,sys; print(json.load(sys.stdin)["access"])')"
get() { curl -sS -H "Authorization: Bearer $token" "$zuv$1"; }
get '/api/activities/bkmsy-individuals/?page_size=100' | python3 -c '
import json, sys
people = json.load(sys.stdin)["results"]
students = [p for p in people if p["individual_type"] == 1]
educators = [p for p in people if p["individual_type"] == 2]
assert (len(students), len(educators)) == (40, 6), (len(students), len(educators))
assert len({p["full_name"] for p in people}) == 46, "names repeat"
assert any(c in "".join(p["full_name"] for p in people) for c in "çğıöşüÇĞİÖŞÜ"), "no Turkish letters"'
[[ "$(field zuv demo_day) $(field zuv demo_day_is_today) $(field zuv demo_hours) $(field zuv demo_open_now)" == \
  "2025-03-12 True 08:00-20:00 True" ]] ||
  fail "the demo at $clock: day $(field zuv demo_day), today $(field zuv demo_day_is_today), hours $(field zuv demo_hours), open $(field zuv demo_open_now)"
# The demo's clock now, on Istanbul's wall clock.
fake_now() { TZ=Europe/Istanbul date -d "@$(($(date -d "$clock" +%s) + $(date +%s) - started + 1))" +%FT%T; }
acts() {
  get '/api/activities/individual-activity/?page_size=500' >"$work/acts"
  python3 -c '
import json, sys
now = sys.argv[1]
acts = json.load(sys.stdin)["results"]
assert all(a["activity_time"].endswith("+03:00") and a["activity_time"][:19] <= now for a in acts), "an activity of the future"
assert all(a["activity_time"].startswith("2025-03-12T") and "08:00" <= a["activity_time"][11:16] < "20:00" for a in acts), \
  "outside the working hours"
drawn = [a for a in acts if a["activity_time"][11:19] < "14:00:00"]
assert {a["activity_type"] for a in drawn} == {"entry", "exit"}, "entries or exits missing"
print(len(acts))' "$(fake_now)" <"$work/acts"
}
first="$(acts)" || fail "the demo day's readings"
# New readings come while it runs, one or two a minute.
more="$first"
for _ in $(tenths 75); do
  more="$(acts)" || fail "the readings after the start"
  [[ $more -gt $first ]] && break
  sleep 0.1
done
[[ $more -gt $first ]] || fail "no new reading within 75 s ($first readings)"
tenant="$(field tenant-check url)"
curl -sS "$tenant?kurum=x" | python3 -c '
import json, sys
a = json.load(sys.stdin)
assert a["status"] == "single" and a["kurum_adi"], a'
# Still running with its input at its end: it stops on a signal, with status 0.
kill -0 "$pid" 2>/dev/null || fail "it ended with its standard input"
kill -INT "$pid"
wait "$pid" || fail "SIGINT gave status $?"
pid=""
# After the working hours the demo says that they are over, and the day they begin again.
QUOREL_FAKE_CLOCK=2025-03-12T21:00:00+03:00 start zuv --demo
[[ "$(field zuv demo_day) $(field zuv demo_day_is_today) $(field zuv demo_open_now) $(field zuv demo_next_open)" == \
  "2025-03-12 True False 2025-03-13" ]] ||
  fail "the demo at 21:00: $(grep '"mode":"zuv"' "$work/out")"
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM gave status $?"
pid=""

# Every mode on the port asked for (the scratch MariaDB is left out: it needs a server's start).
modes=(zuv tenant-check worker relay presence mobile-service ingest lila-v4 tds wecos bkds mebbis update-feed)
read -r -a ports <<<"$(python3 -c '
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))' "${#modes[@]}")"
args=()
for i in "${!modes[@]}"; do args+=("${modes[$i]}" --port "${ports[$i]}"); done
QUOREL_SERVICE_KEY="$(printf '%064d' 7)" start "${args[@]}"
for _ in $(tenths 100); do grep -q '"ready":true' "$work/out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
grep -q '"ready":true' "$work/out" || fail "every mode with --port: never ready"
for i in "${!modes[@]}"; do
  python3 -c '
import json, sys
mode, port = sys.argv[2], sys.argv[3]
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == mode:
    main = j.get("site_url") or j.get("url") or "http://127.0.0.1:%s" % j.get("port")
    sys.exit(0 if main.split("/")[2] == "127.0.0.1:" + port else "%s: %s" % (mode, main))
sys.exit(mode + ": no line")' "$work/out" "${modes[$i]}" "${ports[$i]}" || fail "--port ${ports[$i]} not taken"
done
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM gave status $?"
pid=""

# The old way behind its flag: the end of standard input stops it.
"$fake" --exit-on-stdin-eof zuv </dev/null >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(tenths 10); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "--exit-on-stdin-eof kept running without input"
wait "$pid" || fail "the end of input gave status $?"
pid=""
echo "quorel-fake modes: ok"
