#!/usr/bin/env bash
# scripts/deps while another package run holds the package manager's lock (a fresh machine
# updating itself after its first boot): it says in one line that it waits, and for how long at
# most, calls apt-get only once the lock is free, and gives apt-get its own lock time-out. It runs
# from a copy of the scripts on a lock file of the test's own (an fcntl lock, as apt and dpkg take
# theirs), with stand-ins for dpkg-query (every package missing) and apt-get (noting its arguments
# and whether the lock was free): a test cannot install packages on this machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
holder="" deps=""
cleanup() {
  reap -KILL "$holder" "$deps"
  rm -rf "$work"
}
at_exit cleanup
fail() { echo "FAIL: $*"; cat "$work/out" "$work/calls" 2>/dev/null || true; exit 1; }

# A tree whose SQLCipher source and front-end packages are in place, so deps fetches nothing.
tree="$work/tree"
amalg="$tree/third_party/sqlcipher/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation"
mkdir -p "$tree/scripts" "$amalg" "$tree/frontend/node_modules" "$work/bin"
cp "$repo/scripts/deps" "$tree/scripts/"
touch "$amalg/sqlite3.c"
for d in third_party/sqlcipher frontend; do
  echo '{}' >"$tree/$d/package-lock.json"
  sha256sum "$tree/$d/package-lock.json" | cut -d' ' -f1 >"$tree/$d/node_modules/.quorel-lock-sha256"
done
lock="$work/lock-frontend"
: >"$lock"
printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
state=free
python3 -c '
import fcntl, sys
f = open(sys.argv[1], "r+")
try:
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    sys.exit(1)' "$lock" || state=held
echo "\$state \$*" >>"$work/calls"
EOF
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
export PATH="$work/bin:$PATH" QUOREL_PACKAGE_LOCKS="$lock"

# Another package run holds the lock until it ends.
python3 -c '
import fcntl, sys, signal
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
signal.pause()' "$lock" >"$work/held" &
holder=$!
for _ in $(tenths 10); do [[ -s "$work/held" ]] && break; sleep 0.1; done
[[ -s "$work/held" ]] || fail "the lock holder did not start"

bash "$tree/scripts/deps" >"$work/out" 2>&1 &
deps=$!
for _ in $(tenths 30); do grep -q "^deps: waiting" "$work/out" && break; kill -0 "$deps" 2>/dev/null || break; sleep 0.1; done
grep -qE "^deps: waiting for another package run \(python[0-9.]*, process $holder\) to free $lock, up to 30 minutes$" "$work/out" ||
  fail "no line says that deps waits for the other package run"
kill -0 "$deps" 2>/dev/null || fail "deps ended while the lock was held"
[[ ! -e "$work/calls" ]] || fail "apt-get ran while the lock was held"

# The other run ends: deps goes on and installs.
kill -TERM "$holder"
wait "$holder" 2>/dev/null || true
holder=""
rc=0
for _ in $(tenths 30); do kill -0 "$deps" 2>/dev/null || break; sleep 0.1; done
wait "$deps" || rc=$?
deps=""
[[ $rc -eq 0 ]] || fail "deps ended with $rc after the lock was freed"
grep -qx "deps: the other package run has ended" "$work/out" || fail "no line says the wait is over"
[[ "$(grep -c "^deps: waiting" "$work/out")" -eq 1 ]] || fail "the wait was said more than once"
[[ "$(wc -l <"$work/calls")" -eq 2 ]] || fail "apt-get ran $(wc -l <"$work/calls") times, not twice"
grep -q "^free -o DPkg::Lock::Timeout=1800 update -q$" "$work/calls" || fail "apt-get update: $(head -n 1 "$work/calls")"
grep -q "^free -o DPkg::Lock::Timeout=1800 install -y -q --no-install-recommends build-essential .* libjemalloc-dev$" \
  "$work/calls" || fail "apt-get install: $(tail -n 1 "$work/calls")"

# A free lock: no wait, nothing said about one.
rm -f "$work/calls"
bash "$tree/scripts/deps" >"$work/out" 2>&1 || fail "deps on a free lock ended with $?"
if grep -q "another package run" "$work/out"; then fail "deps waited on a free lock"; fi
[[ "$(wc -l <"$work/calls")" -eq 2 ]] || fail "apt-get ran $(wc -l <"$work/calls") times on a free lock"
echo "deps lock: ok"
