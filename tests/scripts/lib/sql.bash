# The scripts' access to the program's database through quorel-sql (sourced). The sourcing script
# sets sql, the quorel-sql binary, before it calls these.
#
# Every quorel-sql run is a sanitized process that loads the program's library and derives the
# database key (PBKDF2, 256,000 rounds): about half a CPU-second each, the bulk of some scripts'
# CPU. So the queries a script makes at one point in time go to one run (ask).

# sql_run ARGS...: quorel-sql with ARGS.
sql_run() { "$sql" "$@"; }

# sql_until DBFILE WANT SECONDS SQL: runs SQL until it answers WANT, for SECONDS (scaled) at most;
# fails when it never does. Its last answer is left in $got.
sql_until() {
  local _
  for _ in $(tenths "$3"); do
    got="$(sql_run "$1" "$4")"
    [[ "$got" == "$2" ]] && return 0
    sleep 0.1
  done
  return 1
}

# ask DBFILE SQL...: one quorel-sql run for several SQL arguments, run in turn; answer[i] holds
# the rows of the i-th as "$("$sql" DBFILE SQL)" prints them alone (one a line, no newline after
# the last). A failing statement fails the call, as it fails the script's own run of quorel-sql.
ask() {
  local db="$1" out line cur="" first=1
  shift
  out="$(sql_run --split "$db" "$@")" || return 1
  answer=()
  while IFS= read -r line; do
    if [[ "$line" == '\' ]]; then
      answer+=("$cur"); cur=""; first=1
    elif (( first )); then
      cur="$line"; first=0
    else
      cur+=$'\n'"$line"
    fi
  done <<<"$out"
  (( ${#answer[@]} == $# )) || { echo "quorel-sql answered ${#answer[@]} of $# queries: $out"; return 1; }
}
