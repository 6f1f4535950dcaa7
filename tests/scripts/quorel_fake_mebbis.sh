#!/usr/bin/env bash
# quorel-fake mebbis and its lists: one educator and one student unless told; --educators and
# --students give that many rows, each name different and Turkish, each identity number valid by
# its check digits; --demo gives zuv --demo's institution as the ministry lists it; a count that is
# not one is refused.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
fail() { echo "FAIL: $*"; exit 1; }

# lists NAME: the fake's two pages, as JSON {"educators": [[tc, name], ...], "students": [...]}.
lists() {
  local url
  url="$(fake_field "$1" mebbis url)"
  curl -sS "$url/kurum/personel_liste.aspx" >"$work/$1.teachers.html"
  curl -sS "$url/kurum/ogrenci_liste.aspx" >"$work/$1.students.html"
  python3 -c '
import html.parser, json, sys
class Rows(html.parser.HTMLParser):
  def __init__(self):
    super().__init__(); self.rows = []; self.cell = None
  def handle_starttag(self, tag, attrs):
    if tag == "tr": self.rows.append([])
    if tag == "td": self.cell = ""
  def handle_data(self, data):
    if self.cell is not None: self.cell += data
  def handle_endtag(self, tag):
    if tag == "td": self.rows[-1].append(self.cell); self.cell = None
def read(path):
  p = Rows(); p.feed(open(path, encoding="utf-8").read())
  return [r[:2] for r in p.rows if r]
print(json.dumps({"educators": read(sys.argv[1]), "students": read(sys.argv[2])}, ensure_ascii=False))' \
    "$work/$1.teachers.html" "$work/$1.students.html"
}
# check LISTS EDUCATORS STUDENTS: the lengths asked, every name different within its list, of two
# words or more, Turkish letters among them, every number different and valid.
check() {
  python3 -c '
import json, sys
lists, want = json.loads(sys.argv[1]), {"educators": int(sys.argv[2]), "students": int(sys.argv[3])}
def valid(tc):
  d = [int(c) for c in tc]
  return (len(tc) == 11 and tc.isdigit() and d[0] != 0 and d[9] == (7 * sum(d[0:9:2]) - sum(d[1:8:2])) % 10
          and d[10] == sum(d[:10]) % 10)
numbers = []
for kind, rows in lists.items():
  assert len(rows) == want[kind], (kind, len(rows), want[kind])
  names = [n for _, n in rows]
  assert len(set(names)) == len(names), (kind, "names repeat")
  assert all(len(n.split()) >= 2 for n in names), (kind, "a name of one word")
  if rows: assert any(c in "".join(names) for c in "çğıöşüÇĞİÖŞÜ"), (kind, "no Turkish letters")
  bad = [tc for tc, _ in rows if not valid(tc)]
  assert not bad, (kind, "invalid numbers", bad[:5])
  numbers += [tc for tc, _ in rows]
assert len(set(numbers)) == len(numbers), "identity numbers repeat"' "$@"
}

# Without options: as it always was.
start_fake plain mebbis
[[ "$(lists plain)" == '{"educators": [["22222222222", "Ayşe Öğretmen"]], "students": [["11111111111", "Ali Veli"]]}' ]] ||
  fail "the plain lists: $(lists plain)"
[[ "$(fake_field plain mebbis educators) $(fake_field plain mebbis students)" == "1 1" ]] || fail "the plain counts"

# Many rows, and none.
start_fake many mebbis --educators 300 --students 1500
check "$(lists many)" 300 1500 || fail "--educators 300 --students 1500"
[[ "$(fake_field many mebbis educators) $(fake_field many mebbis students)" == "300 1500" ]] || fail "the counts printed"
start_fake none mebbis --educators 0
check "$(lists none)" 0 0 || fail "--educators 0"

# The demo: the Zuv demo's six educators and 39 of its 40 students, among others.
start_fake demo zuv --demo mebbis --demo
start_fake short mebbis --demo --educators 4 --students 100
zuv="$(fake_field demo zuv url)"
token="$(curl -sS -H 'Content-Type: application/json' --data '{"username":"kurum","password":"gizli-parola"}' \
  "$zuv/api/users/login/" | python3 -c 'import json,sys; print(json.load(sys.stdin)["access"])')"
curl -sS -H "Authorization: Bearer $token" "$zuv/api/activities/bkmsy-individuals/?page_size=100" >"$work/people.json"
check "$(lists demo)" 9 54 || fail "--demo"
check "$(lists short)" 4 100 || fail "--demo --educators 4 --students 100"
python3 -c '
import json, sys
people = json.load(open(sys.argv[1]))["results"]
zuv = {k: [p["full_name"] for p in people if p["individual_type"] == t] for k, t in (("educators", 2), ("students", 1))}
assert (len(zuv["educators"]), len(zuv["students"])) == (6, 40), zuv
for text, counts in ((sys.argv[2], (6, 6)), (sys.argv[3], (4, 40))):
  lists = json.loads(text)
  names = {k: [n for _, n in rows] for k, rows in lists.items()}
  # The demo people first, the one who left nowhere, with the numbers of the full demo.
  assert names["educators"][:counts[0]] == zuv["educators"][:counts[0]], names["educators"]
  assert names["students"][:39] == zuv["students"][:39], names["students"][:39]
  assert zuv["students"][39] not in names["students"] + names["educators"], zuv["students"][39]
  assert not set(zuv["educators"][counts[0]:] + zuv["students"][39:]) & set(names["educators"] + names["students"])
' "$work/people.json" "$(lists demo)" "$(lists short)" || fail "the demo lists and the Zuv demo"

# Counts that are not counts.
for args in "--educators x" "--students 1501" "--educators" "--students -1"; do
  rc=0
  # shellcheck disable=SC2086
  "$fake" mebbis $args >"$work/out" 2>"$work/err" </dev/null || rc=$?
  [[ $rc -eq 2 && ! -s "$work/out" ]] || fail "'mebbis $args' exited $rc: $(cat "$work/out" "$work/err")"
  grep -q -- "--educators\|--students" "$work/err" || fail "'mebbis $args' said: $(cat "$work/err")"
done
echo "quorel-fake mebbis: ok"
