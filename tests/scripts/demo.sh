#!/usr/bin/env bash
# scripts/demo with built programs: it prints the UI address, the Zuv login of the stand-in and
# the day to open; the program signs in there, mirrors the demo institution's people and keeps
# receiving new readings; everything in the trial's folder is the user's alone, a kept folder of
# an earlier trial's looser modes included; and Ctrl-C (SIGINT to the whole group, as a terminal
# sends it) or a SIGTERM to the script alone stops every process it started, says that it stops
# and removes its folder (a --dir folder stays), and so does the program stopped alone; stand-ins
# that fail end it, named with their status. The day's note tells whether new readings come, and
# outside the working hours that nothing comes until they begin and which day "Geçmiş" shows,
# naming the next working day past a public holiday; in the last hour it says when the day ends,
# and after it, while someone is still in, that they leave and nobody comes; it says that BKDS
# cannot be tried, as the program answers. A kept folder's stand-ins listen on the
# ports of its last trial, or on others when those are taken, and the Zuv stand-in keeps what it
# served there; a kept folder set up before is said to ask for the sign-in, with no wizard's steps.
# A port given that is taken ends the demo in a line naming it and its option: a stand-in's, the
# web UI's, the LAN server's and the desktop UI's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1" fake="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
demo="$here/../../scripts/demo"
work="$(mktemp -d)"
sid="" holder=""
cleanup() {
  # A session's number stays its own while any process of it is left.
  [[ -z "$sid" ]] || pkill -KILL -s "$sid" 2>/dev/null || true
  reap -KILL "$sid" "$holder"
  rm -rf "$work"
}
at_exit cleanup
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null || true; exit 1; }
export TMPDIR="$work"

# run_demo full|short group|script|program|fake [DIR]: starts the demo in a session of its own (in
# DIR, kept, when given) on the clock $clock, the stand-ins' and the program's, then stops it by a
# signal sent to the group ("group"), to the script alone ("script") or to the program alone
# ("program"), or kills its stand-ins ("fake").
run_demo() {
  : >"$work/out"
  local kept=()
  [[ -z "${3:-}" ]] || kept=(--dir "$3")
  QUOREL_FAKE_CLOCK="$clock" QUOREL_CLOCK_START="$clock" setsid bash "$demo" --quorel "$quorel" --fake "$fake" \
    --web-port 0 --lan-port 0 "${kept[@]}" "${ports[@]}" >"$work/out" 2>&1 &
  sid=$!
  local address=""
  for _ in $(tenths 120); do
    grep -q "^The demo.s day is" "$work/out" && break
    running "$sid" || fail "the demo ended before it was ready"
    sleep 0.1
  done
  grep -q "^The demo.s day is" "$work/out" || fail "the demo printed no instructions"
  address="$(grep -o 'http://127\.0\.0\.1:[0-9]*/__ipc/open#key=[0-9a-f]\{64\}' "$work/out" | head -n 1)"
  [[ -n "$address" ]] || fail "no address to open"
  # The wizard's steps in a fresh folder, the sign-in in one set up before.
  if [[ "$want_steps" == wizard ]]; then
    grep -q '^  "Kuruluma Başla", then$' "$work/out" && grep -q '"Şimdilik Atla" for MEBBİS' "$work/out" ||
      fail "a fresh folder's printout holds no wizard steps"
    zuv="$(sed -n 's/^ *Zuv Erişim Adresi *\(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/out")"
    user="$(sed -n 's/^ *Kullanıcı Adı *\([^ ]*\)$/\1/p' "$work/out")"
    password="$(sed -n 's/^ *Şifre *\([^ ]*\)$/\1/p' "$work/out")"
    [[ -n "$zuv" && -n "$user" && -n "$password" ]] || fail "no Zuv login printed"
  else
    grep -q '^This folder was set up in an earlier trial: sign in with the user name and password chosen$' "$work/out" ||
      fail "a folder set up before is not said to ask for the sign-in"
    if grep -q 'Kuruluma Başla\|Zuv Erişim Adresi\|Şimdilik Atla' "$work/out"; then
      fail "a folder set up before is given the wizard's steps"
    fi
  fi
  folder="$(sed -n "s/^port [0-9]*\. The trial's data: \(.*\)$/\1/p" "$work/out")"
  if [[ -n "${3:-}" ]]; then
    [[ "$folder" == "$3" ]] || fail "the trial's data: '$folder', not $3"
  else
    [[ "$folder" == *" (removed at the end)" ]] || fail "the trial's data: '$folder'"
    folder="${folder% (removed at the end)}"
  fi
  [[ -d "$folder/data" ]] || fail "no data folder: '$folder'"
  [[ "$want_steps" == wizard ]] || zuv="$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == "zuv": print(j["url"])' "$folder/fakes.out")"
  # What the Zuv stand-in served, kept for the next trial in the folder.
  [[ -s "$folder/zuv-readings" ]] || fail "the Zuv stand-in kept nothing of what it served"
  day="$(sed -n 's/^The demo.s day is \([0-9-]*\), .*$/\1/p' "$work/out")"
  # What comes next: new readings in the working hours, none once they are over.
  local note
  note="$(sed -n 's/^The demo.s day is [0-9-]*, \(.*\)\.$/\1/p' "$work/out")"
  [[ "$note" == "$want_note" ]] || fail "the day's note at $clock: '$note'"
  local feed
  feed="$(awk '/^  Open the day under/ { exit } on { sub(/^ +/, ""); printf "%s%s", sep, $0; sep = " " } /^The demo.s day is/ { on = 1 }' "$work/out")"
  [[ "$feed" == "$want_feed" ]] || fail "the live feed's note at $clock: '$feed'"
  grep -q '^BKDS cannot be tried in the demo' "$work/out" || fail "the printout does not say that BKDS cannot be tried"
  if grep -q '^grep:' "$work/out"; then fail "a stray line of grep: $(grep '^grep:' "$work/out")"; fi
  [[ -n "$day" && "$day" == "$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == "zuv": print(j["demo_day"])' "$folder/fakes.out")" ]] || fail "no day to open printed: '$day'"
  # The MEBBİS stand-in lists the institution as the ministry knows it.
  [[ "$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == "mebbis": print(j["educators"], j["students"])' "$folder/fakes.out")" == "9 54" ]] ||
    fail "the MEBBİS stand-in does not list the demo's institution"
  # Each stand-in asked for on a port of its own listens there.
  local mode want got
  for ((i = 0; i < ${#ports[@]}; i += 2)); do
    mode="${ports[i]#--}"; mode="${mode%-port}"; want="${ports[i + 1]}"
    got="$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == sys.argv[2]: print(j.get("url") or j.get("site_url"))' "$folder/fakes.out" "$mode")"
    [[ "$got" == "http://127.0.0.1:$want"* ]] || fail "the $mode stand-in listens at '$got', not on port $want"
  done
  # Every outside address the program reads is a stand-in's on loopback (an update feed is asked
  # only when its address is set).
  local pid var value
  pid="$(pgrep -s "$sid" -x quorel)"
  for var in $(grep -rhoE '"QUOREL_[A-Z_]+_URL"' "$here/../../src" "$here/../../libs" | tr -d '"' | sort -u); do
    value="$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n "s/^$var=//p")"
    [[ $var == QUOREL_UPDATE_URL && -z "$value" ]] && continue
    [[ "$value" =~ ^(http|ws)://127\.0\.0\.1:[0-9]+(/|$) ]] || fail "the program's $var is '$value', not a stand-in's"
  done
  # The folder and all in it are the user's alone: no access for the group or others.
  [[ "$(stat -c %a "$folder")" == 700 ]] || fail "the trial's folder has mode $(stat -c %a "$folder")"
  [[ -s "$folder/quorel.err" ]] || fail "quorel.err is empty"
  local open_to_others
  open_to_others="$(find "$folder" -perm /077 -printf '%m %p\n')"
  [[ -z "$open_to_others" ]] || fail "open to other users: $open_to_others"

  if [[ "$1" == full ]]; then
    # What the wizard's first step sends, with what the demo printed: the stand-in's people arrive.
    local port="${address#http://127.0.0.1:}"
    port="${port%%/*}"
    local token
    token="$(cat "$folder/data/ipc-bridge.token")"
    bridge() {
      curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
        --data "$1" "http://127.0.0.1:$port/__ipc/invoke"
    }
    local login
    login="$(printf '{"command":"setup_credentials","args":{"args":{"server_url":"%s","username":"%s","password":"%s"}}}' \
      "$zuv" "$user" "$password")"
    # The bridge answers before the database is open; the wizard waits for it too.
    local sent=""
    for _ in $(tenths 60); do
      sent="$(bridge "$login")"
      [[ "$sent" == 422 ]] && grep -q pool_unavailable "$work/body" || break
      sleep 0.1
    done
    [[ "$sent" == 200 ]] || fail "setup_credentials: $(cat "$work/body")"
    local people=0
    for _ in $(tenths 60); do
      [[ "$(bridge '{"command":"list_individuals","args":{}}')" == 200 ]] &&
        people="$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/body")"
      [[ "$people" -ge 46 ]] && break
      sleep 0.1
    done
    [[ "$people" -eq 46 ]] || fail "the program holds $people people of the stand-in, not 46"
    # The day's readings arrive, then new ones while it runs.
    total() {
      [[ "$(bridge '{"command":"query_activities","args":{"filter":{},"page":1,"pageSize":1}}')" == 200 ]] &&
        python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["total"])' "$work/body"
    }
    local first=0 now=0
    for _ in $(tenths 60); do
      first="$(total)" || first=0
      [[ "$first" -gt 0 ]] && break
      sleep 0.1
    done
    [[ "$first" -gt 0 ]] || fail "no readings reached the program"
    # One or two a minute come in the working hours, and the program asks for them every few
    # seconds.
    for _ in $(tenths 90); do
      now="$(total)" || now=0
      [[ "$now" -gt "$first" ]] && break
      sleep 0.1
    done
    [[ "$now" -gt "$first" ]] || fail "no new reading within 90 s (still $first)"
    # What the printout says of BKDS is what the program answers: a sign-in it cannot make here.
    local asked
    asked="$(bridge "{\"command\":\"bkds_run_comparison\",\"args\":{\"startDate\":\"$day\",\"endDate\":\"$day\"}}")"
    grep -q needs_login "$work/body" || fail "BKDS answered $asked: $(cat "$work/body")"
    # The wizard's next step: the folder is set up, and its next trial asks for the sign-in.
    [[ "$(bridge '{"command":"local_user_create","args":{"displayName":"Deneme","password":"deneme-parola-2026"}}')" == 200 ]] ||
      fail "local_user_create: $(cat "$work/body")"
  fi

  case "$2" in
    group) kill -INT -- "-$sid" ;;
    script) kill -TERM "$sid" ;;
    program) kill -TERM "$(pgrep -s "$sid" -x quorel)" ;;
    fake) kill -KILL "$(pgrep -s "$sid" -x quorel-fake)" ;;
  esac
  for _ in $(tenths 60); do pgrep -s "$sid" >/dev/null || break; sleep 0.1; done
  if pgrep -s "$sid" >/dev/null; then
    ps -o pid,args -s "$sid"
    fail "processes left behind after the stop ($2)"
  fi
  local rc=0
  wait "$sid" 2>/dev/null || rc=$?
  sid=""
  # A stop says so; a part that failed is named with its status, and so ends the demo.
  if [[ "$2" == fake ]]; then
    grep -qx "scripts/demo: the stand-ins (quorel-fake) ended with status 137; stopping the trial" "$work/out" ||
      fail "no line names the stand-ins' end"
    [[ $rc -eq 137 ]] || fail "the demo ended with status $rc after its stand-ins were killed"
  else
    grep -qx "scripts/demo: stopping the trial" "$work/out" || fail "no line says the trial stops ($2)"
    if grep -q "ended (status\|ended with status" "$work/out"; then fail "a stop read as an end ($2)"; fi
  fi
  if [[ -n "${3:-}" ]]; then
    [[ -d "$folder/data" ]] || fail "the kept folder went: $folder"
  else
    [[ ! -e "$folder" ]] || fail "the demo's folder was left behind: $folder"
  fi
}

# A folder kept from an earlier trial made under a looser mask.
mkdir -m 755 "$work/kept"
(umask 022; echo "http://127.0.0.1:1/__ipc/open#key=0" >"$work/kept/quorel.err")
ports=()
# A Monday afternoon, on the program's clock as well (it takes in readings of its academic
# year only): the day so far, and new readings while it runs.
today=2026-03-16 yesterday=2026-03-15
clock="${today}T14:00:00+03:00"
want_note="today: its entries and exits so far, and new ones as the trial runs"
want_feed='The live feed ("Canlı Akış") shows today'"'"'s entries and exits as they come.'
want_steps=wizard
run_demo full group "$work/kept"
kept_zuv="$zuv"
# Three free ports for the provider sites' stand-ins, chosen by the caller.
read -r p1 p2 p3 < <(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
ports=(--mebbis-port "$p1" --wecos-port "$p2" --bkds-port "$p3")
# At 10:00 today's day is shown, so far.
clock="${today}T10:00:00+03:00"
run_demo short script
ports=()

# Before the working hours the day shown is the last one, and the live feed stays empty.
clock="${today}T03:00:00+03:00"
want_note="the last working day, whole (new entries and exits come in the working hours, 08:00-20:00)"
want_feed="Nothing comes until 08:00 today: the live feed (\"Canlı Akış\") shows today's entries and exits only and stays empty until then; open $yesterday under \"Geçmiş\"."
# In the kept folder the stand-ins take the ports of its last trial (the program keeps the Zuv
# address of its wizard), but for one now taken, which gives way to another free port.
taken_mode=wecos
taken="$(sed -n "s/^$taken_mode \([0-9]*\)$/\1/p" "$work/kept/stand-in-ports")"
[[ -n "$taken" ]] || fail "the kept folder holds no port of the $taken_mode stand-in: $(cat "$work/kept/stand-in-ports")"
# Reused as the stand-ins do, so a connection of the last trial in TIME_WAIT does not stop it.
python3 -c '
import socket, sys, signal
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
print("held", flush=True); signal.pause()' "$taken" >"$work/held" &
holder=$!
for _ in $(tenths 10); do [[ -s "$work/held" ]] && break; sleep 0.1; done
[[ -s "$work/held" ]] || fail "port $taken could not be held"
want_steps=sign-in
run_demo short fake "$work/kept"
want_steps=wizard
[[ "$zuv" == "$kept_zuv" ]] || fail "the kept trial's Zuv stand-in moved from $kept_zuv to $zuv"
grep -qx "scripts/demo: port $taken of the $taken_mode stand-in is taken; it takes another free port" "$work/out" ||
  fail "no line says that the $taken_mode stand-in takes another port"
moved="$(sed -n "s/^$taken_mode \([0-9]*\)$/\1/p" "$work/kept/stand-in-ports")"
[[ -n "$moved" && "$moved" != "$taken" ]] || fail "the $taken_mode stand-in listened on '$moved'"

# A port given that is taken: the demo ends, naming the port and the option that gave it.
rc=0
QUOREL_FAKE_CLOCK="$clock" bash "$demo" --quorel "$quorel" --fake "$fake" --web-port 0 --lan-port 0 \
  --wecos-port "$taken" >"$work/out" 2>&1 </dev/null || rc=$?
reap "$holder"
holder=""
[[ $rc -eq 1 ]] || fail "a taken --wecos-port ended the demo with $rc"
grep -qx "quorel-fake: wecos cannot start on port $taken (wecos --port $taken): bind: Address already in use" "$work/out" ||
  fail "the stand-in's line does not name its port"
grep -qx "scripts/demo: the wecos stand-in cannot listen on port $taken (--wecos-port $taken): choose another port with --wecos-port, or 0 for any free one" "$work/out" ||
  fail "the demo's line does not name the port and --wecos-port"
if grep -q "takes another free port" "$work/out"; then fail "a port given was replaced"; fi
# The program's own ports, taken (on every address, as the web server listens): one line naming
# the port and the option, after the program's own.
python3 -c '
import socket, signal
s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); signal.pause()' >"$work/held-any" &
holder=$!
for _ in $(tenths 10); do [[ -s "$work/held-any" ]] && break; sleep 0.1; done
any="$(cat "$work/held-any")"
[[ -n "$any" ]] || fail "no port held on every address"
for case in "--web-port|web UI|, or 0 for any free one" "--lan-port|LAN server|, or 0 for any free one" \
  "--ui-port|desktop UI|"; do
  IFS='|' read -r option what rest <<<"$case"
  ports_given=(--web-port 0 "$option" "$any")
  [[ "$option" != --web-port ]] || ports_given=(--web-port "$any")
  rc=0
  QUOREL_FAKE_CLOCK="$clock" bash "$demo" --quorel "$quorel" --fake "$fake" --lan-port 0 "${ports_given[@]}" \
    >"$work/out" 2>&1 </dev/null || rc=$?
  [[ $rc -eq 1 ]] || fail "a taken $option ended the demo with $rc"
  grep -qx "scripts/demo: the $what cannot listen on port $any ($option $any): Address already in use; choose another port with $option$rest" "$work/out" ||
    fail "the demo's line does not name the port and $option"
  if grep -q "quorel did not start" "$work/out"; then fail "a taken $option: 'quorel did not start'"; fi
  # Nor does it promise what the program cannot serve.
  if grep -q "^The LAN's browsers reach" "$work/out"; then fail "a taken $option: the trial's ports were printed"; fi
done
reap "$holder"
holder=""
# New Year's Eve. In the day's last hour, once entries have stopped: when the day ends, that those
# still in leave then, and the next working day past New Year's Day.
clock=2026-12-31T19:30:00+03:00
want_note="today: its entries and exits so far, and the exits of those still inside"
want_feed='The live feed ("Canlı Akış") shows today'"'"'s entries and exits as they come. The working day ends at 20:00: nobody comes in any more (a 40-minute lesson would not fit); the 4 people still inside leave, the last of them within minutes of 20:00, and then nothing comes until 08:00 on 2027-01-02, the next working day (2027-01-01 is a public holiday, Yılbaşı).'
run_demo short script
# After the working hours with someone still in (a kept folder's last trial stopped at 19:50 with
# one entry): that they leave and nobody new comes, not that nothing comes.
mkdir -m 700 "$work/evening"
echo '{"uuid":"d3e00005-0000-4000-8000-000000000001","individual_uuid":"d3e00001-0000-4000-8000-000000000001","activity_type":"entry","activity_time":"2026-12-31T19:50:00+03:00","created_at":"2026-12-31T19:50:00+03:00","updated_at":"2026-12-31T19:50:00+03:00"}' \
  >"$work/evening/zuv-readings"
clock=2026-12-31T20:30:00+03:00
want_note="today (its working hours, 08:00-20:00, are over, and the one person still inside is leaving)"
want_feed='Nobody new comes: those still inside leave one by one within minutes, their exits coming into the live feed ("Canlı Akış"); after the last has left, nothing comes until 08:00 on 2027-01-02, the next working day (2027-01-01 is a public holiday, Yılbaşı); the day is under "Geçmiş" (2026-12-31).'
run_demo short script "$work/evening"
# Later, everyone gone; the program stopped alone ends the trial as well.
clock=2026-12-31T21:00:00+03:00
want_note="today, whole (its working hours, 08:00-20:00, are over and everyone has left)"
want_feed='Nothing new comes until 08:00 on 2027-01-02, the next working day (2027-01-01 is a public holiday, Yılbaşı): the live feed ("Canlı Akış") shows today'"'"'s entries and exits and no new ones; the whole day is under "Geçmiş" (2026-12-31).'
run_demo short program
echo "demo: ok"
