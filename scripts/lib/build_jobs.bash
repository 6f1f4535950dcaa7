# Sourced by the scripts that build. build_jobs PRESET [CPUS] prints the number of parallel
# compile jobs for a build of PRESET on this machine and says on standard error, in one line, how
# it was chosen: QUOREL_JOBS when set, else as many as the CPUs (nproc, or CPUS) and the memory
# available allow. A unit of the heavy folders takes up to the preset's peak below, so more jobs
# than the memory holds at that size swap or get killed instead of finishing sooner.
#
# In a container or a CI runner the process's cgroup may hold less than the machine: its memory
# limit (what the kernel kills a compiler for exceeding, whatever MemAvailable says) and its CPU
# quota count where they are lower than the machine's.
#
# QUOREL_MEMINFO names the file read for MemAvailable (default /proc/meminfo), QUOREL_CGROUP_ROOT
# the folder the cgroup file systems are mounted on (default /sys/fs/cgroup) and QUOREL_PROC_CGROUP
# the file naming the process's own cgroups (default /proc/self/cgroup).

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

# build_jobs_cgroup_dirs CONTROLLER prints "v1 FOLDER" or "v2 FOLDER" for each folder whose limits
# bind this process for CONTROLLER (memory, cpu): its own cgroup's, then each parent's up to the
# hierarchy's root, as a limit anywhere above holds as well. A controller listed in a version-1
# hierarchy is there; else the unified (version 2) one has it. A folder that is not there is left
# out: a container that shows its own cgroup as the root names a path of the host's.
build_jobs_cgroup_dirs() {
  local want="$1" root="${QUOREL_CGROUP_ROOT:-/sys/fs/cgroup}" file="${QUOREL_PROC_CGROUP:-/proc/self/cgroup}"
  local line rest list path v1=0 v1_base="" v1_path="" v2=0 v2_path=""
  [[ -r "$file" ]] || return 0
  while IFS= read -r line || [[ -n "$line" ]]; do
    rest="${line#*:}"
    list="${rest%%:*}"
    path="${rest#*:}"
    if [[ "${line%%:*}" == 0 && -z "$list" ]]; then
      v2=1 v2_path="$path"
    elif [[ ",$list," == *",$want,"* ]]; then
      # The hierarchy's folder is named by its controllers (cpu,cpuacct), often with a link for each.
      v1=1 v1_path="$path"
      if [[ -d "$root/$list" ]]; then
        v1_base="$root/$list"
      elif [[ -d "$root/$want" ]]; then
        v1_base="$root/$want"
      fi
    fi
  done <"$file"
  local version base
  if ((v1)); then
    [[ -n "$v1_base" ]] || return 0
    version=v1 base="$v1_base" path="$v1_path"
  elif ((v2)); then
    version=v2 base="$root" path="$v2_path"
  else
    return 0
  fi
  [[ "$path" == /* ]] || path="/$path"
  while :; do
    path="${path%/}"
    [[ -d "$base$path" ]] && echo "$version $base$path"
    [[ -n "$path" ]] || break
    path="${path%/*}"
  done
}

# A whole number of the cgroup files that bash's arithmetic holds, else nothing (v1's "no limit" is
# 2^63 less a page; a larger figure is no limit either).
build_jobs_cgroup_number() {
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  # Nineteen digits compare as texts in the order of their numbers.
  # shellcheck disable=SC2071
  ((${#1} < 19)) || [[ ${#1} -eq 19 && "$1" < "9223372036854775808" ]] || return 1
  echo "$((10#$1))"
}

# build_jobs_cgroup_memory prints "AVAILABLE_KIB LIMIT_KIB FILE" for the tightest memory limit of
# the process's cgroups, or nothing when none limits it. What is available under a limit is the
# limit less what the cgroup uses, but the inactive page cache it holds (the files a build just
# read) is not counted as used: the kernel drops it before it kills anything, as MemAvailable
# counts it free.
build_jobs_cgroup_memory() {
  local version dir limit_file usage_file inactive_key limit usage inactive avail best="" best_kib=-1
  while read -r version dir; do
    if [[ "$version" == v2 ]]; then
      limit_file="$dir/memory.max" usage_file="$dir/memory.current" inactive_key=inactive_file
    else
      limit_file="$dir/memory.limit_in_bytes" usage_file="$dir/memory.usage_in_bytes" inactive_key=total_inactive_file
    fi
    limit="$(build_jobs_cgroup_number "$(cat "$limit_file" 2>/dev/null)")" || continue
    usage="$(build_jobs_cgroup_number "$(cat "$usage_file" 2>/dev/null)")" || usage=0
    inactive="$(awk -v k="$inactive_key" '$1 == k { print $2; exit }' "$dir/memory.stat" 2>/dev/null || true)"
    inactive="$(build_jobs_cgroup_number "$inactive")" || inactive=0
    ((inactive <= usage)) || inactive="$usage"
    avail=$(((limit - (usage - inactive)) / 1024))
    ((avail >= 0)) || avail=0
    if ((best_kib < 0 || avail < best_kib)); then
      best_kib="$avail"
      best="$avail $((limit / 1024)) $limit_file"
    fi
  done < <(build_jobs_cgroup_dirs memory)
  [[ -z "$best" ]] || echo "$best"
}

# build_jobs_cgroup_cpus prints "CPUS FILE" for the tightest CPU quota of the process's cgroups
# (the quota's CPUs rounded up: a part of a CPU still runs a job), or nothing when none has one.
build_jobs_cgroup_cpus() {
  local version dir file quota period cpus best="" best_cpus=-1
  while read -r version dir; do
    if [[ "$version" == v2 ]]; then
      file="$dir/cpu.max"
      quota="" period=""
      read -r quota period 2>/dev/null <"$file" || [[ -n "$quota" ]] || continue
    else
      file="$dir/cpu.cfs_quota_us"
      quota="$(cat "$file" 2>/dev/null)" || continue
      period="$(cat "$dir/cpu.cfs_period_us" 2>/dev/null)" || continue
    fi
    # "max" (v2) and -1 (v1) are no quota.
    quota="$(build_jobs_cgroup_number "$quota")" || continue
    period="$(build_jobs_cgroup_number "$period")" || continue
    ((quota > 0 && period > 0)) || continue
    cpus=$(((quota + period - 1) / period))
    if ((best_cpus < 0 || cpus < best_cpus)); then
      best_cpus="$cpus"
      best="$cpus $file"
    fi
  done < <(build_jobs_cgroup_dirs cpu)
  [[ -z "$best" ]] || echo "$best"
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
  local cpu_text="$cpus CPUs" cpu_why="one a CPU" quota quota_cpus quota_file
  quota="$(build_jobs_cgroup_cpus)"
  if [[ -n "$quota" ]]; then
    read -r quota_cpus quota_file <<<"$quota"
    if ((quota_cpus < cpus)); then
      cpu_text="$quota_cpus CPUs by the quota in $quota_file, not $cpus"
      cpu_why="one a CPU of the cgroup's quota"
      cpus="$quota_cpus"
    fi
  fi
  local meminfo="${QUOREL_MEMINFO:-/proc/meminfo}" peak avail_kib limited="" limit_kib limit_file
  peak="$(build_jobs_peak_mib "$preset")"
  avail_kib="$(awk '$1 == "MemAvailable:" { print $2; exit }' "$meminfo" 2>/dev/null || true)"
  [[ "$avail_kib" =~ ^[0-9]+$ ]] || avail_kib=""
  local cgroup cgroup_kib
  cgroup="$(build_jobs_cgroup_memory)"
  if [[ -n "$cgroup" ]]; then
    read -r cgroup_kib limit_kib limit_file <<<"$cgroup"
    if [[ -z "$avail_kib" ]] || ((cgroup_kib < avail_kib)); then
      avail_kib="$cgroup_kib" limited=1
    fi
  fi
  if [[ -z "$avail_kib" ]]; then
    echo "build jobs: $cpus, $cpu_why (the memory available is unknown: no MemAvailable in $meminfo; $cpu_text)" >&2
    echo "$cpus"
    return 0
  fi
  local by_memory jobs why memory="the memory available"
  [[ -z "$limited" ]] || memory="the cgroup's memory limit"
  by_memory=$((avail_kib / (peak * 1024)))
  jobs=$((by_memory < cpus ? by_memory : cpus))
  ((jobs >= 1)) || jobs=1
  if ((by_memory >= cpus)); then
    why="$cpu_why"
  elif ((by_memory < 1)); then
    why="one, though $memory holds less than one"
  elif [[ -n "$limited" ]]; then
    why="as many as the cgroup's memory limit holds"
  else
    why="as many as the memory holds"
  fi
  awk -v j="$jobs" -v w="$why" -v c="$cpu_text" -v a="$avail_kib" -v p="$peak" -v s="$preset" \
    -v l="${limited:+$limit_kib}" -v f="${limit_file:-}" 'BEGIN {
    m = sprintf("%.1f GiB available", a / 1048576)
    if (l != "") m = m sprintf(" under the limit of %.1f GiB in %s", l / 1048576, f)
    printf "build jobs: %d, %s (%s, %s, up to %.1f GiB a job in %s; QUOREL_JOBS sets them)\n",
      j, w, c, m, p / 1024, s }' >&2
  echo "$jobs"
}
