#!/usr/bin/env bash
# The data folder on a small filesystem filled to the last byte: every create and write of the
# command bridge and the web API either answers an error or has stored what it answered (a create
# never answers an id for a row it lost), and once space returns the same writes succeed again.
set -euo pipefail
if [[ -z "${QUOREL_FULL_DISK_NS:-}" ]]; then
  # The filesystem is mounted in a mount namespace of the test's own: nothing outside sees it, and
  # it goes away with the test's last process. As root a plain one will do, else a user namespace.
  for ns in "unshare -m" "unshare -r -m"; do
    if $ns true 2>/dev/null; then QUOREL_FULL_DISK_NS=1 exec $ns bash "$0" "$@"; fi
  done
  echo "full disk: no mount namespace can be made here"
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
frame_stop() { stop; umount "$data" 2>/dev/null || true; }
mkdir -p "$data"
# A tmpfs is open to everybody (1777) unless told otherwise, and the program refuses a data folder
# that others may write into.
mount -t tmpfs -o size=16m,mode=0700 tmpfs "$data" || { echo "full disk: cannot mount a tmpfs here"; exit 77; }
db="$data/quorel.db"
q() { sql_run "$db" "$1"; }

serve
add_admin "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('s1', 'S', 1);
INSERT INTO services (id, name) VALUES (1, 'Servis');
INSERT INTO plans (id, source, start_at, end_at, educator_zuv_uuid) VALUES
  (101, 'manual', '2030-01-07T08:00:00+03:00', '2030-01-07T08:40:00+03:00', 'e1'),
  (102, 'manual', '2030-01-07T08:00:00+03:00', '2030-01-07T08:40:00+03:00', 'e1');"
login
status="$(bridge '{"command":"local_user_login","args":{"username":"admin","password":"pw","remember":false,"autoLogin":false}}')"
[[ "$status" == 200 ]] || fail "local_user_login: $status $(cat "$work/body")"

# The writes, one a line: the channel, the command or route, its arguments and the query that
# finds what it wrote (1 when stored). RND stands for the round's name (every round writes its
# own), DAYN for its day and PLANID for the manual plan it deletes.
writes() {
  cat <<'EOF'
bridge|local_user_create|{"displayName":"Kullanıcı-RND","password":"parola1"}|SELECT count(*) FROM users WHERE display_name = 'Kullanıcı-RND'
bridge|mobile_user_create|{"displayName":"Telefon RND","username":"telefonRND","password":"parola-1","role":"viewer","canStartEarly":false,"flowScope":"all","nameDisplay":"plain"}|SELECT count(*) FROM users WHERE username = 'telefonRND'
bridge|create_service|{"name":"Servis RND"}|SELECT count(*) FROM services WHERE name = 'Servis RND'
bridge|create_lesson_kind|{"name":"Ders RND","cameraCheck":true,"flexible":false}|SELECT count(*) FROM lesson_kinds WHERE name = 'Ders RND'
bridge|create_local_person|{"input":{"full_name_plain":"Kişi RND","individual_type":1}}|SELECT count(*) FROM individuals WHERE full_name_plain = 'Kişi RND'
bridge|create_manual_plan|{"startAt":"2030-01-0DAYNT10:00:00+03:00","endAt":"2030-01-0DAYNT10:40:00+03:00","educatorZuvUuid":"e1","studentZuvUuids":["s1"]}|SELECT count(*) FROM plans WHERE start_at = '2030-01-0DAYNT10:00:00+03:00'
bridge|update_service|{"id":1,"name":"Güncel RND","active":true}|SELECT count(*) FROM services WHERE id = 1 AND name = 'Güncel RND'
bridge|set_individual_contact|{"uuid":"e1","phone":"0555 000 000DAYN"}|SELECT count(*) FROM individual_contact WHERE uuid = 'e1' AND phone = '0555 000 000DAYN'
bridge|delete_manual_plan|{"planId":PLANID}|SELECT count(*) = 0 FROM plans WHERE id = PLANID
web|create_service|{"name":"Web servis RND"}|SELECT count(*) FROM services WHERE name = 'Web servis RND'
web|create_lesson_kind|{"name":"Web ders RND","camera_check":true,"flexible":false}|SELECT count(*) FROM lesson_kinds WHERE name = 'Web ders RND'
web|create_local_person|{"input":{"full_name_plain":"Web kişi RND","individual_type":2}}|SELECT count(*) FROM individuals WHERE full_name_plain = 'Web kişi RND'
web|local_user_create|{"display_name":"Web-kullanıcı-RND","password":"parola1"}|SELECT count(*) FROM users WHERE display_name = 'Web-kullanıcı-RND'
web|create_manual_plan|{"start_at":"2030-01-0DAYNT12:00:00+03:00","end_at":"2030-01-0DAYNT12:40:00+03:00","educator_zuv_uuid":"e1","student_zuv_uuids":["s1"]}|SELECT count(*) FROM plans WHERE start_at = '2030-01-0DAYNT12:00:00+03:00'
EOF
}

# round NAME NUMBER PLAN: every write once, "channel name status" a line into $work/NAME.
round() {
  : >"$work/$1"
  while IFS='|' read -r channel name args check; do
    args="${args//RND/$1}"; args="${args//DAYN/$2}"; args="${args//PLANID/$3}"
    if [[ "$channel" == bridge ]]; then
      status="$(bridge "{\"command\":\"$name\",\"args\":$args}")"
    else
      status="$(web "$name" "$args")"
    fi
    echo "$channel $name $status $(head -c 200 "$work/body" | tr '\n' ' ')" >>"$work/$1"
  done < <(writes)
}
# stored NAME NUMBER PLAN: the check of each write into answer, in the order of the writes, all
# read in one run.
stored() {
  local checks=()
  while IFS='|' read -r channel name args check; do
    check="${check//RND/$1}"; check="${check//DAYN/$2}"; check="${check//PLANID/$3}"
    checks+=("$check")
  done < <(writes)
  ask "$db" "${checks[@]}"
}

# Every page the writes could use is on the disk: the log folded in and cut to nothing, then the
# filesystem filled to its last block.
for _ in $(seq 50); do
  [[ "$(q "PRAGMA wal_checkpoint(TRUNCATE)")" == "0	0	0" ]] && break
  sleep 0.1
done
[[ "$(stat -c %s "$db-wal")" == 0 ]] || fail "the write-ahead log was not cut"
dd if=/dev/zero of="$data/filler" bs=1M 2>/dev/null || true
dd if=/dev/zero of="$data/filler2" bs=4k 2>/dev/null || true
[[ "$(df --output=avail -B1 "$data" | tail -n 1 | tr -d ' ')" == 0 ]] || fail "the filesystem still has room"
round dolu 6 101

rm -f "$data/filler" "$data/filler2"
stored dolu 6 101
full_stored=("${answer[@]}")
refused=0
n=0
while read -r channel name status body; do
  if [[ "$status" == 2* && "${full_stored[$n]}" != 1 ]]; then
    fail "$channel $name answered $status $body on a full disk, and nothing of it was stored"
  fi
  if [[ "$status" != 2* ]]; then
    [[ "${full_stored[$n]}" == 0 ]] || fail "$channel $name answered $status $body on a full disk, yet stored it"
    refused=$((refused + 1))
  fi
  n=$((n + 1))
done <"$work/dolu"
[[ "$n" == "${#full_stored[@]}" ]] || fail "$n answers for ${#full_stored[@]} writes"
# Nothing can be written to a full disk: had a write been answered with success there, the disk
# was not full and the test proved nothing.
(( refused == n )) || { cat "$work/dolu"; fail "only $refused of $n writes were refused on a full disk"; }

# With room again the program writes as before: no connection is left broken by the failures.
round bos 7 102
stored bos 7 102
free_stored=("${answer[@]}")
n=0
while read -r channel name status body; do
  [[ "$status" == 2* && "${free_stored[$n]}" == 1 ]] ||
    fail "$channel $name with room again: answered $status $body, stored ${free_stored[$n]}"
  n=$((n + 1))
done <"$work/bos"

kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "full disk: ok ($n writes refused on a full disk and stored with room)"
