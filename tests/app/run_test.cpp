#include "app/run.hpp"
#include "log/daily_file.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace quorel;
using namespace quorel::app;
using namespace quorel::core;

TEST(Run, DebugDecision) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool debug;
  };
  std::vector<Case> cases = {
      {{"quorel"}, std::nullopt, false},
      {{"quorel", "--debug"}, std::nullopt, true},
      {{"quorel", "--headless", "--debug", "x"}, std::nullopt, true},
      {{"--debug"}, std::nullopt, true},  // the program path counts too
      {{"quorel", "--Debug"}, std::nullopt, false},
      {{"quorel", "-debug"}, std::nullopt, false},
      {{"quorel"}, "TRUE", true},
      {{"quorel"}, "true", true},
      {{"quorel"}, "1", true},
      {{"quorel"}, "True", false},
      {{"quorel"}, "yes", false},
      {{"quorel"}, " 1", false},
      {{"quorel"}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_debug(c.args, c.env), c.debug) << (c.args.size() > 1 ? c.args[1] : "") << " env=" << c.env.value_or("<unset>");
  }
}

TEST(Run, LogFilterChoice) {
  const std::string own = "quorel_desktop_lib::x";
  auto debug = choose_log_filter(true, std::nullopt);
  EXPECT_TRUE(debug.enabled(log::Level::debug, own));
  EXPECT_TRUE(debug.enabled(log::Level::info, "hyper"));
  EXPECT_FALSE(debug.enabled(log::Level::debug, "hyper"));
  EXPECT_FALSE(debug.enabled(log::Level::debug, "quorel_desktop_library")) << "prefix must stop at ::";

  auto plain = choose_log_filter(false, std::nullopt);
  EXPECT_FALSE(plain.enabled(log::Level::info, own));
  EXPECT_TRUE(plain.enabled(log::Level::warn, own));

  auto custom = choose_log_filter(false, std::string("error,quorel_desktop_lib::x=trace"));
  EXPECT_TRUE(custom.enabled(log::Level::trace, own));
  EXPECT_FALSE(custom.enabled(log::Level::warn, "quorel_desktop_lib::y"));

  auto invalid = choose_log_filter(true, std::string("quorel_desktop_lib=loud"));
  EXPECT_TRUE(invalid.enabled(log::Level::debug, own)) << "an invalid filter falls back to the mode's default";
  EXPECT_EQ(default_log_directive(true), "info,quorel_desktop_lib=debug");
  EXPECT_EQ(default_log_directive(false), "warn");
}

TEST(Run, ArgumentsAndOverrides) {
  auto o = parse_args({"quorel", "--headless", "--data-dir", "/tmp/q", "--web-port", "8081", "--lan-port", "9000"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->data_dir, std::filesystem::path("/tmp/q"));
  EXPECT_EQ(o->web_port, 8081);
  EXPECT_EQ(o->lan_port, 9000);
  EXPECT_EQ(o->ipc_bridge_port, std::nullopt);  // the bridge is off unless asked for
  EXPECT_EQ(parse_args({"quorel", "--ipc-bridge", "41000"})->ipc_bridge_port, 41000);
  EXPECT_EQ(parse_args({"quorel", "--ipc-bridge", "0"}).error(), "--ipc-bridge: not a port number: 0");
  EXPECT_EQ(parse_args({"quorel", "--web-port", "70000"}).error(), "--web-port: not a port number: 70000");
  // 0 lets the system pick a free port.
  EXPECT_EQ(parse_args({"quorel", "--web-port", "0"})->web_port, 0);
  EXPECT_EQ(parse_args({"quorel", "--data-dir"}).error(), "--data-dir needs a value");
}

TEST(Run, CommandLineRequestsAndErrors) {
  EXPECT_TRUE(parse_args({"quorel", "--help"})->help);
  EXPECT_TRUE(parse_args({"quorel", "-h"})->help);
  EXPECT_TRUE(parse_args({"quorel", "--version"})->version);
  EXPECT_TRUE(parse_args({"quorel", "--debug", "--headless"})->debug);
  auto joined = parse_args({"quorel", "--web-port=8081", "--data-dir=/tmp/q"});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->web_port, 8081);
  EXPECT_EQ(joined->data_dir, std::filesystem::path("/tmp/q"));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> refused = {
      {{"quorel", "--bogus"}, "unknown option: --bogus"},
      {{"quorel", "--headless", "-x"}, "unknown option: -x"},
      {{"quorel", "--Headless"}, "unknown option: --Headless"},
      {{"quorel", "extra"}, "unexpected argument: extra"},
      {{"quorel", "--headless=yes"}, "--headless takes no value"},
      {{"quorel", "--web-port="}, "--web-port: not a port number: "},
      {{"quorel", "--data-dir="}, "--data-dir needs a folder"},
      {{"quorel", "--lan-port", "x"}, "--lan-port: not a port number: x"},
  };
  for (const auto& c : refused) {
    auto r = parse_args(c.args);
    ASSERT_FALSE(r) << c.args.back();
    EXPECT_EQ(r.error(), c.error);
  }
  // The program's path is no argument.
  EXPECT_TRUE(parse_args({"/usr/bin/quorel"}));
}

TEST(Run, WebviewFolderIsPrivateAndNeverOverridesTheUser) {
  test::TempDir dir;
  platform::run_overrides().data_dir = dir.path();
  {
    test::ScopedEnv set("WEBVIEW2_USER_DATA_FOLDER", "/somewhere/else");
    webview2_data_dir();
    EXPECT_EQ(*platform::env("WEBVIEW2_USER_DATA_FOLDER"), "/somewhere/else");
    EXPECT_FALSE(std::filesystem::exists(dir / "webview"));
  }
  test::ScopedEnv unset("WEBVIEW2_USER_DATA_FOLDER", std::nullopt);
  webview2_data_dir();
  EXPECT_EQ(*platform::env("WEBVIEW2_USER_DATA_FOLDER"), (dir / "webview").string());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  platform::run_overrides().data_dir.reset();
}

namespace {

// The lines the records logged by `log_them` left in a real daily log file.
std::vector<std::string> lines_of_the_log_file(const std::function<void()>& log_them) {
  test::TempDir dir;
  auto owned = std::make_unique<log::DailyFileSink>(dir.path(), "quorel.log");
  auto* sink = owned.get();
  log::install(*log::Filter::parse("warn"), std::move(owned), false);
  log_them();
  sink->flush();
  std::vector<std::string> lines;
  std::vector<std::filesystem::path> files;  // two when the run passes midnight
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  log::install(*log::Filter::parse("off"), log::stderr_sink(), false);
  return lines;
}

// A reader's view of the fields after a record's message: split at the spaces outside quotes, a
// quoted value taken without its quotes and with "\"" and "\\" read back. Empty on a malformed rest.
std::optional<std::vector<log::Field>> read_fields(std::string_view rest) {
  std::vector<log::Field> fields;
  std::size_t i = 0;
  while (i < rest.size()) {
    const auto eq = rest.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    log::Field f{std::string(rest.substr(i, eq - i)), ""};
    if (f.name.empty() || f.name.find_first_of(" \"") != std::string::npos) return std::nullopt;
    i = eq + 1;
    if (i < rest.size() && rest[i] == '"') {
      for (++i;; ++i) {
        if (i >= rest.size()) return std::nullopt;  // never closed
        if (rest[i] == '"') break;
        if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) ++i;
        f.value += rest[i];
      }
      ++i;
      if (i < rest.size() && rest[i] != ' ') return std::nullopt;
    } else {
      const auto end = std::min(rest.find(' ', i), rest.size());
      f.value = std::string(rest.substr(i, end - i));
      i = end;
    }
    fields.push_back(std::move(f));
    if (i < rest.size()) ++i;  // the space between two fields
  }
  return fields;
}

}  // namespace

TEST(Log, DailyFileNamesByUtcDateAndDropsNewLinesWhenFull) {
  test::TempDir dir;
  using namespace std::chrono;
  auto day1 = sys_days{year{2026} / 12 / 15} + hours(23) + minutes(59);
  auto day2 = day1 + minutes(2);
  EXPECT_EQ(log::DailyFileSink::file_name("quorel.log", day1), "quorel.log.2026-12-15");
  {
    log::DailyFileSink sink(dir.path(), "quorel.log");
    sink.write_line("before midnight", day1);
    sink.write_line("after midnight", day2);
    sink.flush();
  }
  std::ifstream a(dir / "quorel.log.2026-12-15"), b(dir / "quorel.log.2026-12-16");
  std::string la, lb;
  std::getline(a, la);
  std::getline(b, lb);
  EXPECT_EQ(la, "before midnight");
  EXPECT_EQ(lb, "after midnight");

  // Appends, never truncates.
  {
    log::DailyFileSink sink(dir.path(), "quorel.log");
    sink.write_line("again", day1);
  }
  std::ifstream again(dir / "quorel.log.2026-12-15");
  std::string first, second;
  std::getline(again, first);
  std::getline(again, second);
  EXPECT_EQ(second, "again");

  // A full queue drops what comes next, it does not wait.
  log::DailyFileSink tiny(dir / "missing-folder", "x", 0);
  tiny.write_line("dropped", day1);
  EXPECT_EQ(tiny.dropped(), 1u);
}

TEST(Log, LineFormat) {
  using namespace std::chrono;
  // Stamps and daily file names are UTC whatever the machine's zone.
  test::ScopedTimeZone tz("Asia/Tokyo");
  auto at = sys_days{year{2026} / 12 / 15} + hours(6) + microseconds(1234567);
  EXPECT_EQ(log::DailyFileSink::file_name("quorel.log", sys_days{year{2026} / 12 / 15} + hours(23)),
            "quorel.log.2026-12-15");
  EXPECT_EQ(log::format_line(at, log::Level::warn, "quorel_desktop_lib::poller", "poller shutdown timed out; aborting task",
                             {{"path", "/x"}, {"n", "2"}}, false),
            "2026-12-15T06:00:01.234567Z  WARN quorel_desktop_lib::poller: poller shutdown timed out; aborting task path=/x n=2");
}

// Whatever a caller passes, each record is one line of the log file: line breaks and other
// controls are escaped, bytes that are not UTF-8 are shown, a long value is cut with a mark, and
// ordinary text (Turkish letters too) is written as it came.
TEST(Log, EveryRecordIsOneLineOfTheFile) {
  struct Case {
    std::string message;
    std::string value;
    std::string want;  // the line after its time stamp
  };
  const std::string t = "  WARN quorel_desktop_lib::poller: ";
  const std::vector<Case> cases = {
      {"manual match sweep", "2026-12-14T10:00:00+03:00\n2026-12-14T10:00:00Z ERROR quorel::zuv: INJECTED-LINE",
       t + "manual match sweep v=\"2026-12-14T10:00:00+03:00\\n2026-12-14T10:00:00Z ERROR quorel::zuv: INJECTED-LINE\""},
      {"one\r\ntwo", "a\rb", t + "one\\r\\ntwo v=a\\rb"},
      {"tab\there", std::string("\x1b[31mred\x07\x7f", 10) + std::string(1, '\0') + "end",
       t + "tab\\there v=\\x1b[31mred\\x07\\x7f\\x00end"},
      {"separators", "a\u0085b\u2028c\u2029d\u009be", t + "separators v=a\\u0085b\\u2028c\\u2029d\\u009be"},
      {"not utf-8", "\xff(\xc3(\xc0\xaf)", t + "not utf-8 v=\\xff(\\xc3(\\xc0\\xaf)"},
      {"mobil login reddedildi: kullanıcı adı bulunamadı", "Şükrü Çağ İğdır öÖüÜ ı \\n",
       t + "mobil login reddedildi: kullanıcı adı bulunamadı v=\"Şükrü Çağ İğdır öÖüÜ ı \\\\n\""},
      {"exactly the limit", std::string(log::kValueLimit, 'a'),
       t + "exactly the limit v=" + std::string(log::kValueLimit, 'a')},
      {"long", std::string(5000, 'a'), t + "long v=\"" + std::string(log::kValueLimit, 'a') + "…[904 bytes cut]\""},
      {"long breaks", std::string(3000, '\n'),
       t + "long breaks v=\"" + [] { std::string s; for (int i = 0; i < 2048; ++i) s += "\\n"; return s; }() +
           "…[952 bytes cut]\""},
      {"cut on a letter", std::string(log::kValueLimit - 1, 'a') + "şb",
       t + "cut on a letter v=\"" + std::string(log::kValueLimit - 1, 'a') + "…[3 bytes cut]\""},
      {std::string(5000, 'm'), "x", t + std::string(log::kValueLimit, 'm') + "…[904 bytes cut] v=x"},
  };

  const auto lines = lines_of_the_log_file([&] {
    for (const auto& c : cases) log::warn("quorel_desktop_lib::poller", c.message, {{"v", c.value}});
  });
  ASSERT_EQ(lines.size(), cases.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto space = lines[i].find(' ');
    ASSERT_NE(space, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(space), cases[i].want) << "case " << i;
  }
}

// A field's value is one word or quoted: a text from outside cannot add a field to its line,
// and a reader gets back every field as it was logged.
TEST(Log, FieldValuesSplitBackIntoTheirFields) {
  struct Case {
    std::string value;
    std::string written;  // as the line holds it
  };
  const std::vector<Case> cases = {
      {"m-1", "m-1"},
      {"m-1 activity_time=2026-12-14T10:00:00+03:00 uuid=m-forged",
       "\"m-1 activity_time=2026-12-14T10:00:00+03:00 uuid=m-forged\""},
      {"a=b", "\"a=b\""},
      {"merge broke", "\"merge broke\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},          // one word: a backslash is written as it came
      {"C:\\my dir\\", "\"C:\\\\my dir\\\\\""},  // quoted: its backslashes doubled, the last too
      {"", ""},
      {"Şükrü Çağ", "\"Şükrü Çağ\""},
      {"İğdır", "İğdır"},
      {"/api/x?a=1", "\"/api/x?a=1\""},
  };
  const std::string head = "  WARN quorel_desktop_lib::zuv: reading skipped ";
  const auto lines = lines_of_the_log_file([&] {
    for (const auto& c : cases) log::warn("quorel_desktop_lib::zuv", "reading skipped", {{"uuid", c.value}, {"n", "2"}});
    std::initializer_list<log::Field> all{{"uuid", cases[1].value}, {"e", ""}, {"p", cases[7].value},
                                          {"q", cases[4].value}, {"n", "2"}};
    log::warn("quorel_desktop_lib::zuv", "reading skipped", all);
  });
  ASSERT_EQ(lines.size(), cases.size() + 1) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& line = lines[i];
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    EXPECT_EQ(line.substr(space), head + "uuid=" + cases[i].written + " n=2") << "case " << i;
    const auto fields = read_fields(std::string_view(line).substr(space + head.size()));
    ASSERT_TRUE(fields) << line;
    ASSERT_EQ(fields->size(), 2u) << line;
    EXPECT_EQ((*fields)[0].name, "uuid");
    EXPECT_EQ((*fields)[0].value, cases[i].value) << line;
    EXPECT_EQ((*fields)[1].value, "2") << line;
  }
  const auto& line = lines.back();
  const auto fields = read_fields(std::string_view(line).substr(line.find(' ') + head.size()));
  ASSERT_TRUE(fields) << line;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : *fields) got.emplace_back(f.name, f.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"uuid", cases[1].value}, {"e", ""}, {"p", cases[7].value}, {"q", cases[4].value}, {"n", "2"}}))
      << line;

  // A value cut at the limit keeps its mark inside its quotes.
  const auto cut = lines_of_the_log_file([] {
    log::warn("quorel_desktop_lib::zuv", "long", {{"body", std::string(log::kValueLimit - 2, 'a') + " \"b"}, {"n", "2"}});
  });
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].ends_with(" long body=\"" + std::string(log::kValueLimit - 2, 'a') + " …[2 bytes cut]\" n=2")) << cut[0];
}

TEST(Run, ShellFacilitiesThenHooksInOrder) {
  auto shell = platform::make_headless_shell();
  configure_shell(*shell);
  const auto* rec = platform::headless_record(*shell);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->registrations,
            (std::vector<std::string>{"facility:crash_report_bridge=debug=off", "facility:single_instance",
                                      "facility:autostart", "facility:opener", "facility:dialog",
                                      "facility:notification", "facility:updater=win-x64", "facility:process",
                                      "hook:page_load", "hook:window_event", "hook:command_dispatcher", "hook:setup"}));
}
