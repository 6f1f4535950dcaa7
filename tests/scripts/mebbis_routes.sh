#!/usr/bin/env bash
# The MEBBİS routes of a headless start: the live Zuv people offered for matching and a match
# applied, read back with quorel-sql.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"

# A free port is not known in advance: try a few.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  "$quorel" --headless --web-port "$port" --data-dir "$data" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 20); do grep -q 'bootstrap finished\|web_server exited\|bootstrap failed' "$log" && break; sleep 0.1; done
  if grep -q 'bootstrap finished' "$log" && curl -s -o /dev/null "http://127.0.0.1:$port/api/health"; then break; fi
  reap "$pid"
  pid=""
done
[[ -n "$pid" ]] || { cat "$log"; echo "the web server never answered"; exit 1; }

db="$data/quorel.db"
# A desktop account with the password "parola", and the people.
hash="$(password_hash parola)"
sql_run "$db" "INSERT INTO users (username, display_name, password_hash) VALUES ('yonetici', 'Yönetici', '$hash')" \
  "INSERT INTO individuals (uuid, full_name, identity_number, individual_type, source) VALUES
  ('zuv-ogrenci', 'AL* YIL***', '1*********6', 1, 'zuv'),
  ('zuv-ogretmen', 'VE** KAY*', NULL, 2, 'zuv'),
  ('local:1', 'Yerel Kişi', NULL, 1, 'local')"

base="http://127.0.0.1:$port"
status="$(curl -sS -o "$work/login" -w '%{http_code}' -c "$work/cookies" -H 'Content-Type: application/json' \
  --data '{"username":"yonetici","password":"parola","remember":false}' "$base/api/login")"
[[ "$status" == 200 ]] || { cat "$work/login"; echo "sign-in answered $status"; exit 1; }

post() {  # post ROUTE [BODY]: the answer's status and body on one line
  if (($# > 1)); then
    curl -sS -b "$work/cookies" -H 'Content-Type: application/json' --data "$2" -w ' %{http_code}' "$base$1"
  else
    curl -sS -b "$work/cookies" -X POST -H 'Content-Type: application/json' -w ' %{http_code}' "$base$1"
  fi
}
want='{"students":[{"existing_plain_name":null,"existing_plain_tc":null,"individual_type":1,"masked_name":"AL* YIL***","masked_tc":"1*********6","uuid":"zuv-ogrenci"}],"teachers":[{"existing_plain_name":null,"existing_plain_tc":null,"individual_type":2,"masked_name":"VE** KAY*","masked_tc":null,"uuid":"zuv-ogretmen"}]} 200'
got="$(post /api/mebbis_match_persons)"
[[ "$got" == "$want" ]] || { echo "match persons: $got"; exit 1; }

got="$(post /api/mebbis_apply_matches '{"matches":[{"uuid":"zuv-ogrenci","plain_tc":"10000000146"},{"uuid":"nobody"}]}')"
[[ "$got" == "1 200" ]] || { echo "apply: $got"; exit 1; }
people="SELECT group_concat(uuid || '=' || IFNULL(full_name_plain, '') || IFNULL(plain_updated_at, ''), ';') FROM individuals"
ask "$db" "SELECT identity_number_plain FROM individuals WHERE uuid='zuv-ogrenci'" "$people"
stored="${answer[0]}"
[[ "$stored" == 10000000146 ]] || { echo "stored: $stored"; exit 1; }

before="${answer[1]}"
got="$(post /api/mebbis_apply_matches '{"matches":[]}')"
[[ "$got" == "0 200" ]] || { echo "empty apply: $got"; exit 1; }
after="$(sql_run "$db" "$people")"
[[ "$before" == "$after" ]] || { echo "an empty apply changed people"; exit 1; }

kill -TERM "$pid"
wait "$pid"
pid=""
echo "mebbis routes: ok"
