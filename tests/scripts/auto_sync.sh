#!/usr/bin/env bash
# The scheduled import job of a fresh headless start: set through the command bridge with a
# trigger due now, it runs at the scheduler's next wake-up; with no provider chosen the run ends in
# "error", announced on the bridge's event socket and stored as the job's last run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

# The trigger is today's: the scheduler takes it up within the minute, on the same day of the
# program's clock, which is the script's.
clear_of_midnight 70
serve
listen_events "$work/events"

# The current minute at +03:00: not earlier than the scheduler's start, so it is not skipped.
now="$(clock_date +%H:%M)"
status="$(bridge "{\"command\":\"set_auto_sync_job\",\"args\":{\"job\":{\"job\":\"import\",\"enabled\":true,\"weekdays\":127,\"triggers\":[{\"time\":\"$now\",\"span_days\":0}]}}}")"
[[ "$status" == 200 ]] || fail "set_auto_sync_job: $status $(cat "$work/body")"
grep -F "\"time\":\"$now\"" "$work/body" >/dev/null || fail "the trigger was not stored: $(cat "$work/body")"

wait_event '"auto_sync_finished"'
grep -F '"no_provider"' "$work/events" >/dev/null || fail "the run's reason is missing: $(cat "$work/events")"
[[ "$(sql_run "$data/quorel.db" "SELECT last_run_status FROM auto_sync_jobs WHERE job = 'import'")" == error ]] \
  || fail "no last run stored"
