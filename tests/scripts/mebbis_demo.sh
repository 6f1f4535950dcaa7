#!/usr/bin/env bash
# The demo's MEBBİS against the demo's people: the program holding zuv --demo's institution scrapes
# quorel-fake mebbis --demo through the command bridge, and the matching proposes each person's own
# row with its identity number, but for the student who has left, for whom it finds none.
set -euo pipefail
# The MEBBİS sign-in window is a visible one: a virtual display of our own.
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

start_fake fake zuv --demo mebbis --demo
zuv="$(fake_field fake zuv url)"
mebbis_url="$(fake_field fake mebbis url)"
token="$(curl -sS -H 'Content-Type: application/json' --data '{"username":"kurum","password":"gizli-parola"}' \
  "$zuv/api/users/login/" | python3 -c 'import json,sys; print(json.load(sys.stdin)["access"])')"
curl -sS -H "Authorization: Bearer $token" "$zuv/api/activities/bkmsy-individuals/?page_size=100" >"$work/people.json"
# The people as the program stores those of its Zuv server.
python3 -c '
import json, sys
people = json.load(open(sys.argv[1]))["results"]
assert len(people) == 46, len(people)
q = lambda s: "'\''" + s.replace("'\''", "'\'''\''") + "'\''"
print("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES " +
      ", ".join("(%s, %s, %d, '\''zuv'\'')" % (q(p["uuid"]), q(p["full_name"]), p["individual_type"]) for p in people))
' "$work/people.json" >"$work/people.sql"

serve QUOREL_MEBBIS_URL="$mebbis_url"
add_admin "$(cat "$work/people.sql")"
curl -sS "$mebbis_url/kurum/personel_liste.aspx" "$mebbis_url/kurum/ogrenci_liste.aspx" >"$work/lists.html"
listen_events "$work/events.txt"
expect 200 'null' "$(bridge '{"command":"mebbis_start_scrape","args":{}}')"
for _ in $(tenths 60); do grep -e mebbis_scrape_done -e mebbis_scrape_error "$events" >/dev/null && break; sleep 0.1; done
grep mebbis_scrape_done "$events" >/dev/null || { cat "$events"; fail "no mebbis_scrape_done"; }
python3 -c '
import json, re, sys
people = json.load(open(sys.argv[1]))["results"]
rows = dict(re.findall(r"<tr><td>(\d{11})</td><td>([^<]*)</td>", open(sys.argv[2], encoding="utf-8").read()))
number = {name: tc for tc, name in rows.items()}
for line in open(sys.argv[3]):
  if "mebbis_scrape_done" not in line: continue
  def result(j):  # the member holding the result, wherever the event puts it
    if isinstance(j, dict):
      if "teachers" in j: return j
      j = list(j.values())
    for v in j if isinstance(j, list) else []:
      if (r := result(v)) is not None: return r
  done = result(json.loads(line))
  got = {r["zuv_masked_name"]: r for r in done["teachers"] + done["students"]}
  assert len(done["teachers"]) == 6 and len(done["students"]) == 40, (len(done["teachers"]), len(done["students"]))
  left = [p["full_name"] for p in people if p["individual_type"] == 1][-1]
  for name, r in got.items():
    if name == left:
      assert (r["confidence"], r["match_reason"], r["suggested_name"]) == ("none", "no_match", None), r
    else:
      assert (r["confidence"], r["match_reason"]) == ("medium", "name_unique"), r
      assert r["suggested_name"] == name and r["suggested_tc"] == number[name], r
    assert not r["has_conflict"], r
  sys.exit(0)
sys.exit("no result")' "$work/people.json" "$work/lists.html" "$events" || fail "the matches: $(grep mebbis_scrape_done "$events")"
echo "mebbis demo: ok"
