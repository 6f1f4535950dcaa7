#!/usr/bin/env bash
# The scripts that build size their parallel jobs by the CPUs and the memory available
# (scripts/lib/build_jobs.bash): the fewer of the CPUs and of the preset's heaviest jobs the memory
# holds, at least one; QUOREL_JOBS wins, and only a positive whole number is taken. A fake
# /proc/meminfo gives the memory; the figures are counted in the preset's own peak, so a new
# measurement of it changes no case here. Fake cgroup trees give a container's memory limit and CPU
# quota, which count where they are lower than the machine's.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/build_jobs.bash"
source "$repo/scripts/lib/at_exit.bash"
work="$(mktemp -d)"
at_exit 'rm -rf "$work"'
# No cgroup at all unless a case makes one: the machine running the test has its own.
export QUOREL_PROC_CGROUP="$work/no-cgroup" QUOREL_CGROUP_ROOT="$work/no-cgroup-root"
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

# The cgroup's limits, in a fake tree as the kernel lays it out. A case: its name, the lines of
# /proc/self/cgroup ("\n" between them), the files of the tree ("PATH=CONTENT", ";" between them),
# the CPUs, MemAvailable in asan jobs, the jobs wanted and a pattern the one line must hold.
pb=$(($(build_jobs_peak_mib asan) * 1048576))
v1_none=9223372036854771712
cgroup_cases=(
  "v2 limit, its page cache not counted as used|0::/ci/job|ci/job/memory.max=$((4 * pb));ci/job/memory.current=$((3 * pb / 2));ci/job/memory.stat=active_file 4096\ninactive_file $((pb / 2))|8|100|3|3, as many as the cgroup's memory limit holds (8 CPUs, .* under the limit of 9.1 GiB in $work/cg/ci/job/memory.max,"
  "v2 max with a parent's limit|0::/ci/job|ci/job/memory.max=max;ci/job/memory.current=0;ci/memory.max=$((2 * pb));ci/memory.current=$((pb / 4))|8|100|1|1, as many as the cgroup's memory limit holds .*in $work/cg/ci/memory.max"
  "v2 max everywhere|0::/ci/job|ci/job/memory.max=max;ci/job/memory.current=$pb;ci/memory.max=max|8|5|5|5, as many as the memory holds (8 CPUs, 11.4 GiB available, up"
  "v2 over its limit|0::/ci/job|ci/job/memory.max=$pb;ci/job/memory.current=$((2 * pb))|8|100|1|1, one, though the cgroup's memory limit holds less than one"
  "v2 limit above MemAvailable|0::/ci|ci/memory.max=$((50 * pb));ci/memory.current=0|8|3|3|3, as many as the memory holds"
  "v1 limit|4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n0::/|memory/docker/abc/memory.limit_in_bytes=$((5 * pb / 2));memory/docker/abc/memory.usage_in_bytes=$((pb / 4));memory/docker/abc/memory.stat=inactive_file 1\ntotal_inactive_file $((pb / 8))|8|100|2|2, as many as the cgroup's memory limit holds .*in $work/cg/memory/docker/abc/memory.limit_in_bytes"
  "v1 unlimited|4:memory:/user.slice\n0::/|memory/user.slice/memory.limit_in_bytes=$v1_none;memory/user.slice/memory.usage_in_bytes=$((3 * pb));memory/memory.limit_in_bytes=$v1_none|8|4|4|4, as many as the memory holds (8 CPUs,"
  "v1 beyond bash's numbers|4:memory:/|memory/memory.limit_in_bytes=99999999999999999999|8|4|4|4, as many as the memory holds"
  "v1 of a container whose own cgroup is the root|4:memory:/docker/abc|memory/memory.limit_in_bytes=$((3 * pb));memory/memory.usage_in_bytes=0|8|100|3|3, as many as the cgroup's memory limit holds .*in $work/cg/memory/memory.limit_in_bytes"
  "v2 CPU quota below the CPUs|0::/ci|ci/cpu.max=200000 100000|8|100|2|2, one a CPU of the cgroup's quota (2 CPUs by the quota in $work/cg/ci/cpu.max, not 8,"
  "v2 part of a CPU more is one job more|0::/ci|ci/cpu.max=150000 100000|8|100|2|2, one a CPU of the cgroup's quota"
  "v2 less than a CPU|0::/ci|ci/cpu.max=50000 100000|8|100|1|1, one a CPU of the cgroup's quota"
  "v2 quota max|0::/ci|ci/cpu.max=max 100000|8|100|8|8, one a CPU (8 CPUs,"
  "v2 quota above the CPUs|0::/ci|ci/cpu.max=1600000 100000|8|100|8|8, one a CPU (8 CPUs,"
  "v2 quota and memory limit, memory lower|0::/ci|ci/cpu.max=400000 100000;ci/memory.max=$((3 * pb));ci/memory.current=0|8|100|3|3, as many as the cgroup's memory limit holds (4 CPUs by the quota"
  "v1 CPU quota|3:cpu,cpuacct:/docker/abc|cpu,cpuacct/docker/abc/cpu.cfs_quota_us=300000;cpu,cpuacct/docker/abc/cpu.cfs_period_us=100000|8|100|3|3, one a CPU of the cgroup's quota (3 CPUs by the quota in $work/cg/cpu,cpuacct/docker/abc/cpu.cfs_quota_us"
  "v1 no CPU quota|3:cpu,cpuacct:/docker/abc|cpu,cpuacct/docker/abc/cpu.cfs_quota_us=-1;cpu,cpuacct/docker/abc/cpu.cfs_period_us=100000|8|100|8|8, one a CPU (8 CPUs,"
)
for entry in "${cgroup_cases[@]}"; do
  IFS='|' read -r name lines files cpus avail want pattern <<<"$entry"
  rm -rf "$work/cg"
  mkdir -p "$work/cg"
  printf '%b\n' "$lines" >"$work/proc-cgroup"
  IFS=';' read -ra entries <<<"$files"
  for file in "${entries[@]}"; do
    mkdir -p "$(dirname "$work/cg/${file%%=*}")"
    printf '%b\n' "${file#*=}" >"$work/cg/${file%%=*}"
  done
  meminfo $((avail * pb / 1024))
  got="$(QUOREL_MEMINFO="$work/meminfo" QUOREL_CGROUP_ROOT="$work/cg" QUOREL_PROC_CGROUP="$work/proc-cgroup" \
    QUOREL_JOBS= build_jobs asan "$cpus" 2>"$work/err")" || true
  [[ "$got" == "$want" ]] || fail "$name: $got jobs, not $want ($(cat "$work/err"))"
  [[ "$(wc -l <"$work/err")" -eq 1 ]] && grep -q -- "^build jobs: $pattern" "$work/err" ||
    fail "$name: said '$(cat "$work/err")', not '$pattern'"
done
# A cgroup limit counts where MemAvailable cannot be read.
rm -rf "$work/cg" && mkdir -p "$work/cg/ci"
printf '0::/ci\n' >"$work/proc-cgroup"
printf '%d\n' $((2 * pb)) >"$work/cg/ci/memory.max"
got="$(QUOREL_MEMINFO="$work/missing" QUOREL_CGROUP_ROOT="$work/cg" QUOREL_PROC_CGROUP="$work/proc-cgroup" \
  QUOREL_JOBS= build_jobs asan 8 2>"$work/err")"
[[ "$got" == 2 ]] && grep -q "cgroup's memory limit" "$work/err" || fail "no MemAvailable, a cgroup limit: '$got', said '$(cat "$work/err")'"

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
