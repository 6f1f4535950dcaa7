#!/usr/bin/env bash
# scripts/test, scripts/run, scripts/bench and scripts/demo answer --help (and -h) with their usage
# and exit 0, building nothing: they run from a copy of the scripts whose scripts/deps, cmake, ctest
# and npm only note that they were called. scripts/run adds the program's own options once it is
# built; scripts/demo's usage lists every option it takes, in its synopsis.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
at_exit 'rm -rf "$work"'
tree="$work/tree"
mkdir -p "$tree/scripts" "$work/bin"
cp "$repo/scripts/test" "$repo/scripts/run" "$repo/scripts/bench" "$repo/scripts/demo" "$tree/scripts/"
calls="$work/calls"
printf '#!/usr/bin/env bash\necho "deps $*" >> %q\n' "$calls" >"$tree/scripts/deps"
for tool in cmake ctest npm ninja make; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> %q\n' "$tool" "$calls" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"
failures=0
fail() { echo "script help: $*"; failures=$((failures + 1)); }

# check SCRIPT ARG WANT: the script's answer to ARG is its usage, holding WANT, and nothing ran.
check() {
  local script="$1" arg="$2" want="$3" rc=0
  rm -f "$calls"
  (cd "$work" && timeout "$(scaled 30)" bash "$tree/scripts/$script" "$arg" >"$work/out" 2>"$work/err") || rc=$?
  [[ $rc -eq 0 ]] || fail "scripts/$script $arg ended with $rc: $(cat "$work/err")"
  grep -qF -- "$want" "$work/out" || fail "scripts/$script $arg did not print its usage: $(head -c 400 "$work/out")"
  [[ ! -e "$calls" ]] || fail "scripts/$script $arg ran: $(tr '\n' ';' <"$calls")"
  grep -q 'set -euo' "$work/out" && fail "scripts/$script $arg printed its code"
  return 0
}
for arg in --help -h; do
  check test "$arg" "scripts/test [CTEST ARGUMENTS]"
  check run "$arg" "Extra arguments go to quorel"
  check bench "$arg" "BENCH_JOBS"
  check demo "$arg" "scripts/demo [--dir DIR]"
done
# Every option scripts/demo reads stands in its synopsis as "[--option" (the help's first block).
demo_options="$(sed -n 's/^    \(--[a-z-]*\)) .*/\1/p' "$repo/scripts/demo")"
[[ "$(wc -l <<<"$demo_options")" -ge 14 ]] || fail "scripts/demo reads no options: $demo_options"
(cd "$work" && bash "$tree/scripts/demo" --help >"$work/out")
synopsis="$(awk '/^  scripts\/demo /, /^$/' "$work/out")"
while IFS= read -r option; do
  grep -qF -- "[$option" <<<"$synopsis" || fail "scripts/demo --help's synopsis does not list $option"
done <<<"$demo_options"
check run --help "once scripts/run has built it"
# scripts/run's usage lists every option the README shows for it, each with a line of its own.
readme_options="$(sed -n 's/^    scripts\/run \(\[--.*\]\)$/\1/p; s/^    scripts\/run \(--demo\) .*$/\1/p' "$repo/README.md" |
  grep -o -- '--[a-z-]*\( [A-Z]*\)\?')"
[[ "$(wc -l <<<"$readme_options")" -ge 6 ]] || fail "the README shows no options of scripts/run: $readme_options"
(cd "$work" && bash "$tree/scripts/run" --help >"$work/out")
while IFS= read -r option; do
  grep -qE -- "^  $option( |$)" "$work/out" || fail "scripts/run --help does not list $option"
done <<<"$readme_options"
# A help request after other arguments is still one.
rm -f "$calls"
(cd "$work" && bash "$tree/scripts/bench" web --help >"$work/out") || fail "scripts/bench web --help failed"
[[ ! -e "$calls" ]] || fail "scripts/bench web --help ran: $(tr '\n' ';' <"$calls")"

# Once the program is built, its own options follow the script's usage.
mkdir -p "$tree/build/release/src"
printf '#!/usr/bin/env bash\n[[ "$1" == --help ]] && echo "program options here"\n' >"$tree/build/release/src/quorel"
chmod +x "$tree/build/release/src/quorel"
check run --help "program options here"
((failures == 0)) || exit 1
echo "script help: ok"
