#!/usr/bin/env bash
# scripts/check-layers against small trees built here: a tree that keeps the rules passes; each
# broken rule fails with exit 1 and names the file and line; a broken page is refused with exit 2.
# The second reading, of what a build's objects call, gets small objects compiled here.
# Usage: fixture.sh [path of check-layers] [C++ compiler]
set -euo pipefail
check="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-layers}"
cxx="${2:-c++}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# put FILE LINE...: writes the lines to FILE below the current case's tree.
put() {
  local file="$tree/$1"; shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" > "$file"
}

# A tree that keeps the rules: every allowed kind of include appears once.
good_tree() {
  tree="$scratch/$1"
  rm -rf "$tree"
  put docs/architecture.md \
    '# Layers' 'Some prose; the blocks below are what counts.' '' \
    '```layers' 'base: util log' 'infrastructure: db' \
    '# the areas, and one provider library' 'areas: alpha beta gamma libs/lx' \
    'core: core' 'app: app' '```' '' \
    '```area-uses' 'alpha: beta libs/lx' 'libs/lx:' '```' '' \
    '```interfaces' 'core: port.hpp' '```'
  put src/util/text.hpp '#pragma once' '#include <core/not_ours.hpp>' '#include <string>'
  put src/log/log.hpp '#pragma once' '#include "util/text.hpp"'
  put src/db/pool.hpp '#pragma once' '#include "log/log.hpp"' '#include "queries/row.hpp"'
  put src/db/queries/row.hpp '#pragma once' '#include "util/text.hpp"'
  put src/alpha/service.hpp '#pragma once' '#include "db/pool.hpp"' '#include "beta/records.hpp"'
  put src/alpha/service.cpp '#include "alpha/service.hpp"' '  #  include "libs/lx/client.hpp"'
  put src/beta/records.hpp '#pragma once' '#include "util/text.hpp"'
  put src/gamma/g.cpp '#include "db/queries/row.hpp"' '#include "core/port.hpp"'
  put src/core/port.hpp '#pragma once'
  put libs/lx/client.hpp '#pragma once' '#include "db/pool.hpp"'
  put libs/lx/src/client.cpp '#include "client.hpp"' '#include "lx/detail.hpp"'
  put libs/lx/include/lx/detail.hpp '#pragma once'
  put src/core/app.hpp '#pragma once' '#include "alpha/service.hpp"' '#include "gamma/g.hpp"'
  put src/app/run.cpp '#include "core/app.hpp"' '#include "beta/records.hpp"'
  put src/app/main.cpp '#include "app/run.hpp"'
  put src/pch.hpp '#pragma once' '#include <vector>' '#include "util/text.hpp"'
}

# compile_objects SOURCE...: compiles each source of the current tree (a path below it) into an
# object of build/, and writes build/compile_commands.json naming them as CMake does. A word
# "batch:NAME=A,B" compiles A and B as one unity batch, build/NAME.cxx, which includes them by
# their full paths. The objects of the later expect calls are these.
compile_objects() {
  local build="$tree/build" entries=() unit out
  mkdir -p "$build"
  for unit in "$@"; do
    if [[ "$unit" == batch:* ]]; then
      local name="${unit#batch:}"; name="${name%%=*}"
      local members="${unit#*=}" member
      : >"$build/$name.cxx"
      for member in ${members//,/ }; do printf '#include "%s"\n' "$tree/$member" >>"$build/$name.cxx"; done
      unit="build/$name.cxx"
    fi
    out="build/obj/${unit//\//_}.o"
    mkdir -p "$build/obj"
    "$cxx" -std=c++20 -I"$tree/src" -I"$tree" -c "$tree/$unit" -o "$tree/$out"
    entries+=("{\"directory\": \"$tree\", \"command\": \"$cxx -std=c++20 -o $out -c $tree/$unit\", \"file\": \"$tree/$unit\"}")
  done
  local IFS=,
  printf '[%s]\n' "${entries[*]}" >"$build/compile_commands.json"
}

# expect NAME RC [LINE...]: runs the check on the current tree (with --objects build when the tree
# has objects) and wants exit RC and, when lines are given, exactly those lines on stdout in any
# order.
expect() {
  local name="$1" want_rc="$2"; shift 2
  local out rc=0 objects=()
  [[ -e "$tree/build/compile_commands.json" ]] && objects=(--objects build)
  out="$(cd "$tree" && python3 "$check" "${objects[@]}" src docs/architecture.md 2>"$scratch/stderr")" || rc=$?
  if [[ "$rc" != "$want_rc" ]]; then
    echo "FAIL $name: exit $rc, wanted $want_rc"; echo "$out"; cat "$scratch/stderr"
    failures=$((failures + 1)); return
  fi
  if (($#)); then
    local want got
    want="$(printf '%s\n' "$@" | sort)"
    got="$(printf '%s\n' "$out" | sort)"
    if [[ "$got" != "$want" ]]; then
      echo "FAIL $name: wrong report"; diff <(echo "$want") <(echo "$got") || true
      failures=$((failures + 1)); return
    fi
  fi
  echo "ok   $name"
}

good_tree right
expect "a tree that keeps the rules passes" 0 "check-layers: ok (16 files, 15 includes across folders)"

good_tree upward_and_unlisted
put src/db/backup.cpp '#include "db/pool.hpp"' '' '#include "alpha/service.hpp"'
put src/beta/uses_alpha.cpp '// beta may not use alpha: the listed edge goes the other way' '#include "alpha/service.hpp"'
put src/beta/uses_gamma.cpp '#include "gamma/g.hpp"'
put libs/lx/src/up.cpp '#include "core/app.hpp"'
put src/gamma/whole_app.cpp '// the handle is not one of the narrow interfaces' '#include "core/app.hpp"'
expect "an include of a higher layer and unlisted area edges fail, naming file and line" 1 \
  "src/db/backup.cpp:3: db (layer infrastructure) includes alpha (layer areas): a higher layer" \
  "src/beta/uses_alpha.cpp:2: beta (layer areas) includes alpha (layer areas): an area edge the page does not list" \
  "src/beta/uses_gamma.cpp:1: beta (layer areas) includes gamma (layer areas): an area edge the page does not list" \
  "libs/lx/src/up.cpp:1: libs/lx (layer areas) includes core (layer core): a higher layer" \
  "src/gamma/whole_app.cpp:2: gamma (layer areas) includes core (layer core): a higher layer"

good_tree unplaced
put src/service/users.hpp '#include "core/app.hpp"'
put src/alpha/users.cpp '#include "service/users.hpp"'
put libs/ly/client.hpp '#pragma once'
put src/pch.hpp '#pragma once' '#include "app/run.hpp"'
expect "folders that no layer names, and project includes at the top of src/, fail" 1 \
  "src/service: folder service is placed in no layer of docs/architecture.md" \
  "libs/ly: folder libs/ly is placed in no layer of docs/architecture.md" \
  "src/alpha/users.cpp:1: alpha (layer areas) includes service (no layer)" \
  "src/pch.hpp:2: the top of src/ includes app/run.hpp: only the precompiled header lives there, and it may include the base layer only"

good_tree time_cuts
put src/util/calendar.cpp '// the calendar module cuts and glues its own texts' 'auto d = text.substr(0, 10);' \
  'auto s = day + "T" + clock + ":00" + tail;'
put src/alpha/cuts.cpp '// .substr(0, 10) in a comment is no cut' 'auto code = name.substr(0, 4);' \
  'auto day = start_at.substr(0, 10);' '  return text.substr( 11, 5 );' 'auto tail = s.substr(19);' \
  'days.insert(start->substr(0, 10));'
put src/beta/glues.cpp 'auto t = date + "T" + hhmm;' 'auto noon = day + "T12:00:00+03:00";' 'x = d + "T" + c + ":00";'
cut="cuts or glues a time text outside the calendar module (util/calendar.hpp has a function for it)"
expect "a cut or a glue of a time text outside the calendar module fails, naming file and line" 1 \
  "src/alpha/cuts.cpp:3: $cut: auto day = start_at.substr(0, 10);" \
  "src/alpha/cuts.cpp:4: $cut: return text.substr( 11, 5 );" \
  "src/alpha/cuts.cpp:5: $cut: auto tail = s.substr(19);" \
  "src/alpha/cuts.cpp:6: $cut: days.insert(start->substr(0, 10));" \
  "src/beta/glues.cpp:1: $cut: auto t = date + \"T\" + hhmm;" \
  "src/beta/glues.cpp:2: $cut: auto noon = day + \"T12:00:00+03:00\";" \
  "src/beta/glues.cpp:3: $cut: x = d + \"T\" + c + \":00\";"

good_tree sqlite
put src/db/queries/row.cpp '#include <sqlite3.h>' 'int n = sqlite3_column_int(st, 0);'
put src/alpha/reads.cpp '// sqlite3_column_text( in a comment is no call' '#include <string>' '  #include <sqlite3.h>' \
  'auto t = sqlite3_column_text(st.handle(), 0);' 'auto s = "sqlite3_ is a name";'
expect "SQLite's header and functions outside the database layer fail, naming file and line" 1 \
  "src/alpha/reads.cpp:3: uses SQLite outside the database layer (db/ binds and reads the values): #include <sqlite3.h>" \
  "src/alpha/reads.cpp:4: uses SQLite outside the database layer (db/ binds and reads the values): auto t = sqlite3_column_text(st.handle(), 0);"

good_tree log_writer
put src/log/log.cpp '#include <spdlog/spdlog.h>' 'void StreamSink::write_line(std::string line) {}' 'sink->write_line(text, at);'
put src/alpha/logs.cpp '// spdlog::info( and write_line( in a comment are no use' '#include <spdlog/spdlog.h>' \
  '  spdlog::warn("poll failed: {}", body);' 'SPDLOG_ERROR("x");' 'sink->write_line(raw, now);' \
  'log::warn(t, "rewrite_lines(", {{"f", x}});'
put libs/lx/src/own_sink.cpp 'void write_line (std::string line) override {}'
bypass="writes a log line past the log's writer (log/ escapes and cuts every message and field)"
expect "spdlog and a sink's own door outside the log folder fail, naming file and line" 1 \
  "src/alpha/logs.cpp:2: $bypass: #include <spdlog/spdlog.h>" \
  "src/alpha/logs.cpp:3: $bypass: spdlog::warn(\"poll failed: {}\", body);" \
  "src/alpha/logs.cpp:4: $bypass: SPDLOG_ERROR(\"x\");" \
  "src/alpha/logs.cpp:5: $bypass: sink->write_line(raw, now);" \
  "libs/lx/src/own_sink.cpp:1: $bypass: void write_line (std::string line) override {}"
good_tree file_writes
sed -i 's/^base: util log$/base: util log platform/' "$tree/docs/architecture.md"
put src/platform/file_write.cpp '// the one writer opens, renames and syncs' \
  'int fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);' '::renameat(dirfd, temp, dirfd, name);'
put src/log/daily_file.cpp 'util::Fd out(::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600));'
put src/alpha/writes.cpp '// std::ofstream in a comment is no write' '#include <fstream>' 'std::ifstream in(path);' \
  'std::ofstream(dir / "keys.json") << text;' 'int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);' \
  'if (::rename(tmp.c_str(), path.c_str()) != 0) return;' 'FILE* f = std::fopen(p, "r");' 'FILE* g = fopen(p, "wb");' \
  'std::filesystem::rename(a, b, ec);' 'int t = ::mkstemp(pattern.data());' '::unlink(tmp.c_str());' \
  'if (::symlink(target, name) != 0) return;' 'int c = ::creat(name, 0600);' 'FILE* h = fopen64(p, "a");' \
  'std::filesystem::copy_file(a, b);' 'fs::create_symlink(a, b);' 'int m = ::mkostemp(pattern.data(), O_CLOEXEC);'
put src/beta/opens.cpp '// the flags of an open are read where the call writes them out' \
  'util::Fd dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));' 'FILE* f = fopen(p, "rb");' \
  'int flags = O_RDONLY;' 'int g = ::openat(dir.get(), name,' '               flags, 0600);' \
  'int h = open(p, 01 | 0100);' 'static Result<Pool> open(OpenOptions options, PoolLimits limits = {});' \
  'auto conn = Connection::open(options, limits);' 'int (*opener)(const char*, int, ...) = &::open;' \
  'FILE* j = fopen(p, mode);' 'return std::fopen(p, how);' 'co_return co_await open(p, flags);'
put libs/lx/src/save.cpp 'std::ofstream(out) << text;'
w="writes a file outside the one writer (platform/file_write.hpp replaces a file whole)"
unread="opens a file with flags the check cannot read (write out its O_ flags or its mode in the call)"
expect "a file written outside the one writer and the places listed fails, naming file and line" 1 \
  "src/alpha/writes.cpp:4: $w: std::ofstream(dir / \"keys.json\") << text;" \
  "src/alpha/writes.cpp:5: $w: int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);" \
  "src/alpha/writes.cpp:6: $w: if (::rename(tmp.c_str(), path.c_str()) != 0) return;" \
  "src/alpha/writes.cpp:8: $w: FILE* g = fopen(p, \"wb\");" \
  "src/alpha/writes.cpp:9: $w: std::filesystem::rename(a, b, ec);" \
  "src/alpha/writes.cpp:10: $w: int t = ::mkstemp(pattern.data());" \
  "src/alpha/writes.cpp:12: $w: if (::symlink(target, name) != 0) return;" \
  "src/alpha/writes.cpp:13: $w: int c = ::creat(name, 0600);" \
  "src/alpha/writes.cpp:14: $w: FILE* h = fopen64(p, \"a\");" \
  "src/alpha/writes.cpp:15: $w: std::filesystem::copy_file(a, b);" \
  "src/alpha/writes.cpp:16: $w: fs::create_symlink(a, b);" \
  "src/alpha/writes.cpp:17: $w: int m = ::mkostemp(pattern.data(), O_CLOEXEC);" \
  "src/beta/opens.cpp:5: $unread: ::openat(dir.get(), name, flags, 0600)" \
  "src/beta/opens.cpp:7: $unread: open(p, 01 | 0100)" \
  "src/beta/opens.cpp:11: $unread: fopen(p, mode)" \
  "src/beta/opens.cpp:12: $unread: std::fopen(p, how)" \
  "src/beta/opens.cpp:13: $unread: open(p, flags)" \
  "libs/lx/src/save.cpp:1: $w: std::ofstream(out) << text;"
good_tree mode_judgements
sed -i 's/^base: util log$/base: util log platform/' "$tree/docs/architecture.md"
put src/platform/ownership.cpp '// the one judge tests modes and owners' 'if ((st.st_mode & S_IWOTH) != 0) return true;' \
  'if (entry.st_uid != uid) return why;'
put src/alpha/judges.cpp '// st_mode & 022 in a comment is no judgement' 'auto whole = st.st_mode & 07777;' \
  'bool run = (st.st_mode & S_IXUSR) != 0;' 'mode_t keep = (mode & 0755) | 0600;' \
  'if ((st.st_mode & 022) != 0) return managed;' 'if (st.st_uid != ::geteuid()) return managed;' \
  'bool open = (s.st_mode & S_IWGRP) != 0;' 'if (::geteuid() == st.st_uid) ok();' 'if (st.st_mode & S_ISVTX) sticky();'
judged="judges a mode or an owner outside the one judge (platform/ownership.hpp)"
expect "a judgement of a mode or an owner outside the one judge fails, naming file and line" 1 \
  "src/alpha/judges.cpp:5: $judged: if ((st.st_mode & 022) != 0) return managed;" \
  "src/alpha/judges.cpp:6: $judged: if (st.st_uid != ::geteuid()) return managed;" \
  "src/alpha/judges.cpp:7: $judged: bool open = (s.st_mode & S_IWGRP) != 0;" \
  "src/alpha/judges.cpp:8: $judged: if (::geteuid() == st.st_uid) ok();" \
  "src/alpha/judges.cpp:9: $judged: if (st.st_mode & S_ISVTX) sticky();"

good_tree children
sed -i 's/^infrastructure: db$/infrastructure: db platform/' "$tree/docs/architecture.md"
put src/platform/process.cpp '// the one door starts every child' 'pid_t pid = ::fork();' '::execv(path, argv);'
put src/alpha/starts.cpp '// fork() in a comment is no call' 'pid_t p = fork();' '  ::execvp(argv[0], argv);' \
  'FILE* f = popen("ls", "r");' 'int rc = std::system(command.c_str());' 'posix_spawnp(&pid, "x", nullptr, nullptr, a, e);' \
  '::execveat(dirfd, "", argv, envp, AT_EMPTY_PATH);' 'auto* child = g_subprocess_launcher_spawnv(launcher, argv, &error);'
put src/beta/names.cpp 'std::filesystem::path p;' 'sd_bus_open_system(&bus);' 'shell.system(1);' 'auto c = make_clone(x);' \
  'g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr);'
put libs/lx/src/run.cpp 'auto p = vfork ();'
door="starts a program outside platform/process.cpp (spawn_for_user starts every child)"
expect "a program started elsewhere than the one door fails, naming file and line" 1 \
  "src/alpha/starts.cpp:2: $door: pid_t p = fork();" \
  "src/alpha/starts.cpp:3: $door: ::execvp(argv[0], argv);" \
  "src/alpha/starts.cpp:4: $door: FILE* f = popen(\"ls\", \"r\");" \
  "src/alpha/starts.cpp:5: $door: int rc = std::system(command.c_str());" \
  "src/alpha/starts.cpp:6: $door: posix_spawnp(&pid, \"x\", nullptr, nullptr, a, e);" \
  "src/alpha/starts.cpp:7: $door: ::execveat(dirfd, \"\", argv, envp, AT_EMPTY_PATH);" \
  "src/alpha/starts.cpp:8: $door: auto* child = g_subprocess_launcher_spawnv(launcher, argv, &error);" \
  "src/beta/names.cpp:5: $door: g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr);" \
  "libs/lx/src/run.cpp:1: $door: auto p = vfork ();"

# The second reading: the objects of a build and what they call. Every call below is one that no
# spelling shows (a function pointer, a name a macro builds); the doors' own objects may make them.
good_tree objects
sed -i 's/^infrastructure: db$/infrastructure: db platform/' "$tree/docs/architecture.md"
put src/platform/process.cpp '#include <unistd.h>' '// the one door starts every child' \
  'int start(char* const* argv) { if (fork() == 0) execv(argv[0], argv); return 0; }'
put src/db/queries/row.cpp '#define SQL(name) sqlite3_##name' 'extern "C" int SQL(exec)(void*, const char*, void*, void*, char**);' \
  'int run(void* db, const char* q) { return SQL(exec)(db, q, nullptr, nullptr, nullptr); }'
put src/alpha/pointer.cpp '#include <unistd.h>' 'using Exec = int (*)(int, const char*, char* const*, char* const*, int);' \
  'Exec pick() { return &execveat; }'
put src/alpha/reads.cpp '#define SQL(name) sqlite3_##name' 'extern "C" int SQL(exec)(void*, const char*, void*, void*, char**);' \
  'int run(void* db, const char* q) { return SQL(exec)(db, q, nullptr, nullptr, nullptr); }'
put src/beta/built.cpp '#include <fcntl.h>' '#define JOIN(a, b) a##b' 'int make(const char* p) { return JOIN(cre, at)(p, 0600); }'
put src/beta/hidden_open.cpp '#include <fcntl.h>' 'int (*const opener)(const char*, int, ...) = &::open64;' \
  'int hidden(const char* p) { return opener(p, 0101, 0600); }'
put src/beta/reads_only.cpp '#include <fcntl.h>' 'int look(const char* p) { return ::open(p, O_RDONLY | O_CLOEXEC); }'
put src/gamma/copies.cpp '#include <filesystem>' 'namespace fs = std::filesystem;' \
  'using Copy = bool (*)(const fs::path&, const fs::path&);' 'Copy pick() { return static_cast<Copy>(&fs::copy_file); }'
put src/gamma/first.cpp 'int first() { return 1; }'
put src/gamma/shell.cpp '#include <cstdlib>' 'auto shell() { return &std::system; }'
put libs/lx/src/spawn.cpp '#define LAUNCH(how) g_subprocess_launcher_##how' \
  'extern "C" void* LAUNCH(spawnv)(void*, const char* const*, void**);' \
  'void* run(void* l, const char* const* argv) { return LAUNCH(spawnv)(l, argv, nullptr); }'
compile_objects src/platform/process.cpp src/db/queries/row.cpp src/alpha/pointer.cpp src/alpha/reads.cpp \
  src/beta/built.cpp src/beta/hidden_open.cpp src/beta/reads_only.cpp src/gamma/copies.cpp \
  batch:unity_gamma_0=src/gamma/first.cpp,src/gamma/shell.cpp libs/lx/src/spawn.cpp
expect "a call of a door's function from an object outside the door fails, naming its sources" 1 \
  "src/alpha/pointer.cpp: calls execveat: $door" \
  "src/alpha/reads.cpp: calls sqlite3_exec: uses SQLite outside the database layer (db/ binds and reads the values)" \
  "src/beta/built.cpp: calls creat: $w" \
  "src/beta/hidden_open.cpp: calls open64, which no line of its sources spells: opens a file with flags the check cannot read (a function pointer, a name a macro builds)" \
  "src/gamma/copies.cpp: calls std::filesystem::copy_file: $w" \
  "src/gamma/first.cpp, src/gamma/shell.cpp: calls system: $door" \
  "libs/lx/src/spawn.cpp: calls g_subprocess_launcher_spawnv: $door"
rm "$tree/build/obj/src_alpha_pointer.cpp.o"
expect "an object the build has not made yet is refused, not read as calling nothing" 2

# Pages the check must refuse rather than read as "no rules".
for page in no_layers edge_to_base doubled unclosed; do
  good_tree "page_$page"
  case "$page" in
    no_layers) put docs/architecture.md '# Layers' 'Nothing machine-readable here.' ;;
    edge_to_base) sed -i 's/^alpha: beta libs\/lx$/alpha: beta db/' "$tree/docs/architecture.md" ;;
    doubled) sed -i 's/^core: core$/core: core db/' "$tree/docs/architecture.md" ;;
    unclosed) put docs/architecture.md '```layers' 'base: util log db alpha beta gamma core app' ;;
  esac
  expect "a page with $page is refused" 2
done

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
