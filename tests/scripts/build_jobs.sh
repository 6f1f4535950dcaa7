#!/usr/bin/env bash
# The scripts that build size their parallel jobs by the CPUs and the memory available
# (scripts/lib/build_jobs.bash): the fewer of the CPUs and of the preset's heaviest jobs the memory
# holds, at least one; QUOREL_JOBS wins, and only a positive whole number is taken. A fake
# /proc/meminfo gives the memory; the figures are counted in the preset's own peak, so a new
# measurement of it changes no case here.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/build_jobs.bash"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "build jobs: $*"; failures=$((failures + 1)); }

# meminfo KIB: a meminfo file with KIB available, as the kernel writes it.
meminfo() {
  printf 'MemTotal:       %8d kB\nMemFree:         1048576 kB\nMemAvailable:   %8d kB\nBuffers:           1024 kB\n' \
    $(($1 + 4194304)) "$1" >"$work/meminfo"
}

# case PRESET CPUS AVAILABLE_KIB WANT [QUOREL_JOBS]: the helper answers WANT and says so, in one line.
check() {
  local preset="$1" cpus="$2" avail="$3" want="$4" env_jobs="${5:-}" got rc=0
  meminfo "$avail"
  got="$(QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS="$env_jobs" build_jobs "$preset" "$cpus" 2>"$work/err")" || rc=$?
  [[ $rc -eq 0 && "$got" == "$want" ]] ||
    fail "$preset on $cpus CPUs with $avail KiB (QUOREL_JOBS '$env_jobs'): '$got' (status $rc), not $want"
  [[ "$(wc -l <"$work/err")" -eq 1 ]] && grep -q "^build jobs: $want\b" "$work/err" ||
    fail "$preset on $cpus CPUs with $avail KiB: said '$(cat "$work/err")'"
}

for preset in release asan; do
  peak=$(($(build_jobs_peak_mib "$preset") * 1024))
  # Memory for three and a half jobs: three, whatever the CPUs beyond that.
  check "$preset" 8 $((3 * peak + peak / 2)) 3
  check "$preset" 64 $((3 * peak + peak / 2)) 3
  # Exactly three jobs' worth, and one KiB short of it.
  check "$preset" 8 $((3 * peak)) 3
  check "$preset" 8 $((3 * peak - 1)) 2
  # More memory than the CPUs use: one job a CPU.
  check "$preset" 2 $((100 * peak)) 2
  check "$preset" 1 $((100 * peak)) 1
  # Less than one job's worth: still one.
  check "$preset" 8 $((peak / 2)) 1
  check "$preset" 8 0 1
  # QUOREL_JOBS wins either way.
  check "$preset" 8 $((peak / 2)) 6 6
  check "$preset" 2 $((100 * peak)) 12 12
done
# The line names what the count was drawn from.
meminfo $((3 * 1048576))
QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS= build_jobs asan 8 >/dev/null 2>"$work/err"
grep -q '8 CPUs, 3.0 GiB available, .* in asan' "$work/err" || fail "the line does not say why: $(cat "$work/err")"

# The heavier preset gets fewer jobs from the same memory.
meminfo $((12 * 1048576))
release="$(QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS= build_jobs release 15 2>/dev/null)"
asan="$(QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS= build_jobs asan 15 2>/dev/null)"
((release > asan)) || fail "12 GiB: release $release jobs, asan $asan"

# Without a CPU count, nproc's (which counts the CPUs this process may use).
mkdir -p "$work/bin"
printf '#!/bin/sh\necho 3\n' >"$work/bin/nproc"
chmod +x "$work/bin/nproc"
meminfo $((1000 * 1048576))
got="$(PATH="$work/bin:$PATH" QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS= build_jobs release 2>/dev/null)"
[[ "$got" == 3 ]] || fail "nproc 3: $got jobs"

# No MemAvailable (an old kernel, a file that cannot be read): one job a CPU, and the line says why.
printf 'MemTotal: 1024 kB\n' >"$work/meminfo"
got="$(QUOREL_MEMINFO="$work/meminfo" QUOREL_JOBS= build_jobs release 5 2>"$work/err")"
[[ "$got" == 5 ]] && grep -q "unknown" "$work/err" || fail "no MemAvailable: '$got', said '$(cat "$work/err")'"
got="$(QUOREL_MEMINFO="$work/missing" QUOREL_JOBS= build_jobs release 5 2>/dev/null)"
[[ "$got" == 5 ]] || fail "no meminfo file: '$got'"

# A QUOREL_JOBS that is not a positive whole number is refused, not passed on to the build.
for bad in 0 -2 abc 2x " 3"; do
  rc=0
  QUOREL_JOBS="$bad" build_jobs release 8 >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc -ne 0 && ! -s "$work/out" ]] && grep -q QUOREL_JOBS "$work/err" ||
    fail "QUOREL_JOBS '$bad': status $rc, printed '$(cat "$work/out")'"
done

# The scripts that build take their job count from it: none passes -j "$(nproc)" any more.
for script in test run demo bench ci-two-cores; do
  grep -q 'build_jobs' "$repo/scripts/$script" || fail "scripts/$script does not use build_jobs"
  ! grep -qE -- '-j "?\$\(nproc\)' "$repo/scripts/$script" || fail "scripts/$script still builds with -j \$(nproc)"
done
((failures == 0)) || exit 1
