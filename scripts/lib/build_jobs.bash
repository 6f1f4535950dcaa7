# Sourced by the scripts that build. build_jobs PRESET [CPUS] prints the number of parallel
# compile jobs for a build of PRESET on this machine and says on standard error, in one line, how
# it was chosen: QUOREL_JOBS when set, else as many as the CPUs (nproc, or CPUS) and the memory
# available allow. A unit of the heavy folders takes up to the preset's peak below, so more jobs
# than the memory holds at that size swap or get killed instead of finishing sooner.
#
# QUOREL_MEMINFO names the file read for MemAvailable (default /proc/meminfo).

# The largest resident size of one compile or link job of a clean build of each preset, in MiB,
# measured with GNU time around every job (docs/build.md, "What a build needs"). dev is not
# measured apart: it compiles like asan without the sanitizers' code, so asan's figure bounds it.
build_jobs_peak_mib() {
  case "$1" in
    release) echo 1420 ;;
    asan | dev) echo 2340 ;;
    *) echo 2340 ;;
  esac
}

build_jobs() {
  local preset="$1" cpus="${2:-}"
  if [[ -n "${QUOREL_JOBS:-}" ]]; then
    if [[ ! "$QUOREL_JOBS" =~ ^[1-9][0-9]*$ ]]; then
      echo "build jobs: QUOREL_JOBS must be a positive whole number, not '$QUOREL_JOBS'" >&2
      return 2
    fi
    echo "build jobs: $QUOREL_JOBS (QUOREL_JOBS)" >&2
    echo "$QUOREL_JOBS"
    return 0
  fi
  [[ -n "$cpus" ]] || cpus="$(nproc)"
  local peak avail_kib by_memory jobs
  peak="$(build_jobs_peak_mib "$preset")"
  avail_kib="$(awk '$1 == "MemAvailable:" { print $2; exit }' "${QUOREL_MEMINFO:-/proc/meminfo}" 2>/dev/null || true)"
  if [[ ! "$avail_kib" =~ ^[0-9]+$ ]]; then
    echo "build jobs: $cpus, one a CPU (the memory available is unknown: no MemAvailable in ${QUOREL_MEMINFO:-/proc/meminfo})" >&2
    echo "$cpus"
    return 0
  fi
  by_memory=$((avail_kib / (peak * 1024)))
  jobs=$((by_memory < cpus ? by_memory : cpus))
  ((jobs >= 1)) || jobs=1
  local why
  if ((by_memory >= cpus)); then
    why="one a CPU"
  elif ((by_memory < 1)); then
    why="one, though the memory available holds less than one"
  else
    why="as many as the memory holds"
  fi
  awk -v j="$jobs" -v w="$why" -v c="$cpus" -v a="$avail_kib" -v p="$peak" -v s="$preset" 'BEGIN {
    printf "build jobs: %d, %s (%d CPUs, %.1f GiB available, up to %.1f GiB a job in %s; QUOREL_JOBS sets them)\n",
      j, w, c, a / 1048576, p / 1024, s }' >&2
  echo "$jobs"
}
