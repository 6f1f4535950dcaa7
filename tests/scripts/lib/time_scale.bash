# The scale of the scripts' waits (sourced): QUOREL_TEST_TIME_SCALE, a positive number (default 1),
# as the test programs read it. A loaded or slow machine sets more; it only stretches the time a
# script waits for a condition at most, never a wait that is itself the behaviour under test.
# Every script sources this file: its python3 is settled here too (python.bash).
source "$(dirname "${BASH_SOURCE[0]}")/python.bash"
# Each script's cleanup on exit goes through at_exit, and ends its children with reap.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/at_exit.bash"
source "$(dirname "${BASH_SOURCE[0]}")/children.bash"
time_scale="${QUOREL_TEST_TIME_SCALE:-1}"
if ! awk -v s="$time_scale" 'BEGIN { exit !(s ~ /^([0-9]+\.?[0-9]*|\.[0-9]+)$/ && s + 0 > 0) }'; then
  echo "QUOREL_TEST_TIME_SCALE is not a positive number: $time_scale"
  exit 1
fi

# scaled SECONDS: the deadline in whole seconds, rounded up.
scaled() {
  awk -v s="$1" -v k="$time_scale" 'BEGIN { v = s * k; r = int(v); if (r < v) r++; print r }'
}

# tenths SECONDS: 1 to the number of tenths of a second in the scaled deadline, for a loop that
# polls a condition every tenth of a second:
#   for _ in $(tenths 10); do grep -q ready "$out" && break; sleep 0.1; done
# Each round sleeps a tenth besides checking, so the loop never gives up before the deadline.
tenths() {
  seq "$(awk -v s="$1" -v k="$time_scale" 'BEGIN { v = s * k * 10; r = int(v); if (r < v) r++; print r }')"
}

# The scripts' clock: the machine's, or one that reads QUOREL_TEST_CLOCK (an RFC 3339 instant)
# when the script starts and runs on from there; clear_of_midnight moves it on. A program the
# script starts after that takes it as its own clock (QUOREL_CLOCK_START).
clock_shift=0
if [[ -n "${QUOREL_TEST_CLOCK:-}" ]]; then
  clock_start="$(date -d "$QUOREL_TEST_CLOCK" +%s 2>/dev/null)" || {
    echo "QUOREL_TEST_CLOCK is not an RFC 3339 instant: $QUOREL_TEST_CLOCK"
    exit 1
  }
  clock_shift=$(( clock_start - $(date +%s) ))
fi

# clock_now: the scripts' clock in seconds since the epoch.
clock_now() { echo $(( $(date +%s) + clock_shift )); }

# clock_date FORMAT: the scripts' clock at +03:00 in date's FORMAT (+%F, +%H:%M, ...).
clock_date() { TZ=Etc/GMT-3 date -d "@$(clock_now)" "$1"; }

# clear_of_midnight SECONDS: for a script whose "today" must still be the program's today when the
# program acts on it. When the Istanbul day (+03:00) of the scripts' clock has fewer than SECONDS
# left, the clock moves on to the next day's start; a clock other than the machine's is handed to
# the programs the script starts from here on. Called before the script starts its program.
clear_of_midnight() {
  local into=$(( ($(clock_now) + 10800) % 86400 ))
  (( 86400 - into >= $1 )) || clock_shift=$(( clock_shift + 86400 - into ))
  if (( clock_shift != 0 )); then
    QUOREL_CLOCK_START="$(date -u -d "@$(clock_now)" +%FT%TZ)"
    export QUOREL_CLOCK_START
  fi
}
