#!/usr/bin/env bash
# The program's clock of QUOREL_CLOCK_START: started at a given instant, the program's today is
# that instant's Istanbul day, not the machine's. A lesson kind that loses its camera check has
# today's lessons recomputed (assumed): the lesson on the clock's day is, the lesson on the
# machine's day is not. A value that is not an RFC 3339 instant ends the start, one line, status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"

fail() { tail -n 40 "$log" 2>/dev/null; echo "program clock: $*"; exit 1; }

# ---- a value that does not read ------------------------------------------------------------------
for bad in "2026-12-31 23:59" "2026-12-31T23:59:00" "yarın" "2026-02-30T10:00:00+03:00"; do
  rc=0
  QUOREL_CLOCK_START="$bad" timeout "$(scaled 30)" "$quorel" --headless --web-port 0 --lan-port 0 \
    --data-dir "$work/refused" >"$work/refused.out" 2>"$work/refused.err" || rc=$?
  [[ $rc -eq 1 ]] || fail "a clock of '$bad' exited $rc: $(cat "$work/refused.err")"
  [[ "$(wc -l <"$work/refused.err")" -eq 1 ]] || fail "a clock of '$bad' said: $(cat "$work/refused.err")"
  said="$(cat "$work/refused.err")"
  [[ "$said" == "quorel: QUOREL_CLOCK_START is not an RFC 3339 instant ("*"): $bad" ]] ||
    fail "a clock of '$bad' said: $said"
  [[ ! -s "$work/refused.out" && ! -e "$work/refused" ]] || fail "a clock of '$bad' started something"
done

# ---- the program's today is its clock's --------------------------------------------------------
machine_day="$(TZ=Etc/GMT-3 date +%F)"
ahead="$(TZ=Etc/GMT-3 date -d "$machine_day 12:00 +10 days" +%F)"
behind="$(TZ=Etc/GMT-3 date -d "$machine_day 12:00 -10 days" +%F)"
before="$(TZ=Etc/GMT-3 date -d "$machine_day 12:00 -3 days" +%F)"
# start instant | the Istanbul day it is on
cases=(
  "${ahead}T23:59:00+03:00|$ahead"
  "${behind}T00:05:00+03:00|$behind"
  "${before}T21:00:30Z|$(TZ=Etc/GMT-3 date -d "$before 12:00 +1 day" +%F)"
)
n=0
for case in "${cases[@]}"; do
  start="${case%%|*}" day="${case##*|}"
  n=$((n + 1))
  data="$work/data$n" db="$work/data$n/quorel.db"
  port="$(free_port)"
  QUOREL_CLOCK_START="$start" "$quorel" --headless --web-port 0 --lan-port 0 --ipc-bridge "$port" \
    --data-dir "$data" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 30); do grep -q "bootstrap finished" "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q "bootstrap finished" "$log" || fail "$start: the program never finished its start"
  token="$(cat "$data/ipc-bridge.token")"
  invoke() {
    curl -sS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' --data "$1" \
      "http://127.0.0.1:$port/__ipc/invoke"
  }
  kind="$(invoke '{"command":"create_lesson_kind","args":{"name":"Yüzme","cameraCheck":true,"flexible":false}}')"
  [[ "$kind" =~ ^[0-9]+$ ]] || fail "$start: create_lesson_kind answered $kind"
  ask "$db" "SELECT count(*) FROM plans" \
    "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES
 (1, '${day}T10:00:00+03:00', '${day}T10:40:00+03:00', 'e1', $kind),
 (2, '${machine_day}T10:00:00+03:00', '${machine_day}T10:40:00+03:00', 'e1', $kind);
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1'), (2, 's1');"
  got="$(invoke "{\"command\":\"update_lesson_kind\",\"args\":{\"id\":$kind,\"name\":\"Yüzme\",\"cameraCheck\":false,\"flexible\":false,\"active\":true}}")"
  [[ "$got" == null ]] || fail "$start: update_lesson_kind answered $got"
  sql_until "$db" assumed 10 "SELECT actual_source FROM plans WHERE id = 1" ||
    fail "$start: the lesson of the clock's day $day was not recomputed ($got)"
  got="$(sql_run "$db" "SELECT coalesce(actual_source, '-') FROM plans WHERE id = 2")"
  [[ "$got" != assumed ]] || fail "$start: the lesson of the machine's day $machine_day was recomputed as today's"
  reap "$pid"
  pid=""
done
echo "program clock: ok"
