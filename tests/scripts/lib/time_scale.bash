# The scale of the scripts' waits (sourced): QUOREL_TEST_TIME_SCALE, a positive number (default 1),
# as the test programs read it. A loaded or slow machine sets more; it only stretches the time a
# script waits for a condition at most, never a wait that is itself the behaviour under test.
# Every script sources this file: its python3 is settled here too (python.bash).
source "$(dirname "${BASH_SOURCE[0]}")/python.bash"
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

# clear_of_midnight SECONDS: returns once the Istanbul day (+03:00) has at least SECONDS left,
# waiting past its midnight when it has fewer. For a script whose "today" must still be the
# program's today when the program acts on it: the program keeps the machine's clock, which a
# script cannot set, so a script near midnight moves itself to the next day instead.
clear_of_midnight() {
  while (( 86400 - ($(date +%s) + 10800) % 86400 < $1 )); do sleep 0.2; done
}
