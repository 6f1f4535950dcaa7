#include "desktop/update_install.hpp"
#include "desktop/updater.hpp"
#include "fakes/update_feed.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "util/base64.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace quorel;
using namespace quorel::desktop;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sh(const std::string& cmd) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + cmd);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  return out;
}

// An Ed25519 key pair made by openssl; signs as the release tooling does.
struct ReleaseKey {
  fs::path pem;
  std::string public_b64;  // DER SubjectPublicKeyInfo, base64

  explicit ReleaseKey(const fs::path& dir, const std::string& name) : pem(dir / (name + ".pem")) {
    sh(fmt::format("openssl genpkey -algorithm ed25519 -out '{}' 2>/dev/null", pem.string()));
    public_b64 = util::base64_encode(sh(fmt::format("openssl pkey -in '{}' -pubout -outform DER", pem.string())));
  }
  std::string sign(const fs::path& dir, std::string_view version, std::string_view package) const {
    auto msg = dir / "message";
    spit(msg, update_signed_message(kUpdateTarget, version, package));
    return util::base64_encode(
        sh(fmt::format("openssl pkeyutl -sign -inkey '{}' -rawin -in '{}'", pem.string(), msg.string())));
  }
};

// A ustar writer with full control over names and kinds, for good and for hostile packages.
struct TarEntry {
  std::string name;
  char type = '0';
  std::string body;
  unsigned mode = 0644;
  std::string link;
};

std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 1000);
    std::snprintf(h + 116, 8, "%07o", 1000);
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.body.size()));
    std::snprintf(h + 136, 12, "%011o", 0u);
    std::memset(h + 148, ' ', 8);
    h[156] = e.type;
    std::snprintf(h + 157, 100, "%s", e.link.c_str());
    std::memcpy(h + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += e.body;
    out.append((512 - e.body.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// The package's SHA-256 in lower-case hex, as the helper is handed it.
std::string digest_of(std::string_view package) {
  const std::string head = "quorel-update\nt\nv\n";
  return update_signed_message("t", "v", package).substr(head.size());
}

// A tiny version of the program: it writes the arguments it was started with to a marker file.
std::string stub_package(const fs::path& root, const std::string& version) {
  auto script = fmt::format("#!/bin/sh\necho \"$@\" > '{}/started-{}'\n", root.string(), version);
  return make_tar({{"bin/", '5', "", 0755, ""}, {"quorel", '0', script, 0755, ""}, {"bin/data.txt", '0', "data", 0644, ""}});
}

struct Emitted {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  void operator()(std::string_view name, std::string payload) {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(name), std::move(payload));
  }
};

bool wait_for_file(const fs::path& p) {
  return test::eventually([&] { return fs::exists(p) && !slurp(p).empty(); });
}

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new test::TempDir();
    tls_ = new fakes::TlsFiles(fakes::make_tls_files(shared_->path()));
    key_ = new ReleaseKey(shared_->path(), "release");
    other_key_ = new ReleaseKey(shared_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete tls_;
    delete shared_;
  }

  void SetUp() override {
    feed_ = std::make_unique<fakes::FakeUpdateFeed>(*tls_);
    // An installed root: versions/1.0.0 with the running program, current pointing at it.
    root_ = dir_.path() / "root";
    fs::create_directories(root_ / "versions" / "1.0.0");
    ::chmod(root_.c_str(), 0755);
    ::chmod((root_ / "versions").c_str(), 0755);
    spit(root_ / "versions" / "1.0.0" / "quorel",
         fmt::format("#!/bin/sh\necho \"$@\" > '{}/started-1.0.0'\n", root_.string()));
    fs::permissions(root_ / "versions" / "1.0.0" / "quorel", fs::perms::owner_all);
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
  }

  UpdaterConfig config() const { return {feed_->base_url(), key_->public_b64, tls_->ca.string()}; }

  void offer(const std::string& version, const std::string& package, const std::string& signature, int pieces = 0) {
    feed_->set_manifest(nlohmann::json{{"version", version}, {"url", feed_->package_url()}, {"signature", signature}}.dump());
    feed_->set_package(package, pieces);
  }

  fs::path current_target() const { return fs::read_symlink(root_ / "current"); }

  // The helper's work done in this process in place of a new one (nothing to wait for).
  InstallHooks hooks(Emitted& emitted, std::optional<std::expected<UpdateApplied, std::string>>* applied = nullptr) {
    InstallHooks h;
    h.exe = root_ / "versions" / "1.0.0" / "quorel";
    h.emit = std::ref(emitted);
    h.launch_helper = [applied](const ApplyUpdateArgs& a) -> std::expected<void, std::string> {
      auto args = a;
      args.wait_pid = 0;
      args.program_args = {"--headless", "--data-dir", "D"};
      auto r = apply_update(args);
      if (applied) *applied = r;
      return {};
    };
    return h;
  }

  inline static test::TempDir* shared_ = nullptr;
  inline static fakes::TlsFiles* tls_ = nullptr;
  inline static ReleaseKey* key_ = nullptr;
  inline static ReleaseKey* other_key_ = nullptr;
  test::TempDir dir_;
  fs::path root_;
  std::unique_ptr<fakes::FakeUpdateFeed> feed_;
};

}  // namespace

TEST_F(Updater, GoodPackageSwitchesCurrentAndStartsTheNewVersion) {
  const auto package = stub_package(root_, "2.0.0");
  offer("2.0.0", package, key_->sign(dir_.path(), "2.0.0", package));
  Emitted emitted;
  std::optional<std::expected<UpdateApplied, std::string>> applied;
  auto r = download_and_install(config(), "1.0.0", hooks(emitted, &applied));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(applied.has_value());
  ASSERT_TRUE(*applied) << applied->error();
  EXPECT_EQ(current_target(), fs::path("versions/2.0.0"));
  ASSERT_TRUE(wait_for_file(root_ / "started-2.0.0"));
  EXPECT_EQ(slurp(root_ / "started-2.0.0"), "--headless --data-dir D\n");
  EXPECT_EQ(slurp(root_ / "versions" / "2.0.0" / "bin" / "data.txt"), "data");
  EXPECT_FALSE(fs::exists(root_ / "started-1.0.0"));
  EXPECT_FALSE(fs::exists(root_ / kUpdateFailedLog));
  // The package was asked for as bytes; the progress adds up to it, with its length as total.
  auto reqs = feed_->requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs.back().path, "/packages/quorel.tar");
  EXPECT_EQ(reqs.back().headers["accept"], "application/octet-stream");
  std::size_t sum = 0;
  ASSERT_GE(emitted.events.size(), 2u);
  for (std::size_t i = 0; i + 1 < emitted.events.size(); ++i) {
    ASSERT_EQ(emitted.events[i].first, kUpdateProgressEvent);
    auto p = nlohmann::json::parse(emitted.events[i].second);
    sum += p["chunk"].get<std::size_t>();
    EXPECT_EQ(p["total"], package.size());
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(emitted.events.back(), (std::pair<std::string, std::string>{"update_ready", "null"}));
}

// The helper installs only the bytes whose signature was checked. Whatever befalls the staged
// package between the check and the helper's read (another package in its place, one byte
// changed, its folder moved away and another put there, a link to another package) is refused
// with one line, nothing is unpacked and the old version starts again; the untouched package,
// staged in a private folder of the root, installs.
TEST_F(Updater, OnlyThePackageThatWasCheckedIsInstalled) {
  const auto package = stub_package(root_, "2.0.0");
  const auto theirs =
      make_tar({{"quorel", '0', fmt::format("#!/bin/sh\necho \"$@\" > '{}/started-theirs'\n", root_.string()), 0755, ""}});
  struct Case {
    const char* what;
    std::function<void(const fs::path& staged)> tamper;
  };
  const std::vector<Case> cases{
      {"another package in its place", [&](const fs::path& p) { spit(p, theirs); }},
      {"one byte changed",
       [&](const fs::path& p) {
         auto bytes = slurp(p);
         const auto at = bytes.find("started-2.0.0");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'S';
         spit(p, bytes);
       }},
      {"its folder moved away and another put there",
       [&](const fs::path& p) {
         fs::rename(p.parent_path(), dir_.path() / "moved");
         fs::create_directory(p.parent_path());
         spit(p, theirs);
       }},
      {"a link to another package",
       [&](const fs::path& p) {
         spit(dir_.path() / "theirs.tar", theirs);
         fs::remove(p);
         fs::create_symlink(dir_.path() / "theirs.tar", p);
       }},
      {"untouched", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_ / "started-1.0.0");
    fs::remove(root_ / kUpdateFailedLog);
    offer("2.0.0", package, key_->sign(dir_.path(), "2.0.0", package));
    Emitted emitted;
    std::optional<std::expected<UpdateApplied, std::string>> applied;
    fs::path staged;
    auto h = hooks(emitted);
    h.launch_helper = [&](const ApplyUpdateArgs& a) -> std::expected<void, std::string> {
      staged = a.package;
      struct stat st{};
      EXPECT_EQ(::stat(staged.parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(staged.parent_path().parent_path(), root_);
      if (c.tamper) c.tamper(staged);
      auto args = a;
      args.wait_pid = 0;
      args.program_args = {"--again"};
      applied = apply_update(args);
      return {};
    };
    auto r = download_and_install(config(), "1.0.0", h);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(applied.has_value());
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    if (!c.tamper) {
      ASSERT_TRUE(*applied) << applied->error();
      EXPECT_EQ(current_target(), fs::path("versions/2.0.0"));
      ASSERT_TRUE(wait_for_file(root_ / "started-2.0.0"));
      EXPECT_FALSE(fs::exists(root_ / kUpdateFailedLog));
      continue;
    }
    ASSERT_FALSE(*applied);
    EXPECT_TRUE(applied->error().starts_with("the staged package " + staged.string()) ||
                applied->error().starts_with("open the staged package " + staged.string()))
        << applied->error();
    EXPECT_EQ(current_target(), fs::path("versions/1.0.0"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "versions")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1.0.0"});
    const auto log = slurp(root_ / kUpdateFailedLog);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("update to 2.0.0 failed: " + applied->error()), std::string::npos) << log;
    ASSERT_TRUE(wait_for_file(root_ / "started-1.0.0"));
    EXPECT_EQ(slurp(root_ / "started-1.0.0"), "--again\n");
    EXPECT_FALSE(fs::exists(root_ / "started-theirs"));
    fs::remove_all(dir_.path() / "moved");
  }
}

TEST_F(Updater, BadSignatureAfterThreePiecesLeavesCurrentAlone) {
  const auto package = stub_package(root_, "2.0.0");
  struct Case {
    const char* what;
    std::string signature;
    std::string expected;
  };
  for (const auto& c : {Case{"other key", other_key_->sign(dir_.path(), "2.0.0", package), "does not verify"},
                        Case{"signed for an older version", key_->sign(dir_.path(), "0.9.0", package), "does not verify"},
                        Case{"not a signature", "AAAA", "malformed"}}) {
    offer("2.0.0", package, c.signature, 3);
    Emitted emitted;
    bool launched = false;
    auto h = hooks(emitted);
    h.launch_helper = [&](const ApplyUpdateArgs&) -> std::expected<void, std::string> {
      launched = true;
      return {};
    };
    auto r = download_and_install(config(), "1.0.0", h);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with("download_and_install: ")) << r.error();
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.what << ": " << r.error();
    EXPECT_FALSE(launched);
    EXPECT_EQ(current_target(), fs::path("versions/1.0.0"));
    EXPECT_FALSE(fs::exists(root_ / "versions" / "2.0.0"));
    // Three pieces without a length, each announced before it is kept, then the ready event.
    ASSERT_EQ(emitted.events.size(), 4u) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(emitted.events[i].first, "update_progress");
      EXPECT_TRUE(nlohmann::json::parse(emitted.events[i].second)["total"].is_null());
    }
    EXPECT_EQ(emitted.events[3].first, "update_ready");
  }
}

TEST_F(Updater, NoDowngradeAndNothingForAnUnmanagedCopy) {
  const auto old_package = stub_package(root_, "0.9.0");
  // The feed offers an older release: nothing to install.
  offer("0.9.0", old_package, key_->sign(dir_.path(), "0.9.0", old_package));
  Emitted emitted;
  auto r = download_and_install(config(), "1.0.0", hooks(emitted));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no_update_available");

  // A genuine older release is refused by the package check too.
  auto key = parse_update_public_key(key_->public_b64);
  ASSERT_TRUE(key);
  auto v = verify_update_package(*key, "0.9.0", "1.0.0", old_package, key_->sign(dir_.path(), "0.9.0", old_package));
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("not newer"), std::string::npos) << v.error();
  EXPECT_TRUE(verify_update_package(*key, "1.0.1", "1.0.0", old_package, key_->sign(dir_.path(), "1.0.1", old_package)));

  // A program outside a versions root: refused before anything is downloaded.
  const auto package = stub_package(root_, "2.0.0");
  offer("2.0.0", package, key_->sign(dir_.path(), "2.0.0", package));
  feed_->set_package(package);
  auto h = hooks(emitted);
  h.exe = "/usr/bin/quorel";
  auto before = feed_->requests().size();
  r = download_and_install(config(), "1.0.0", h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("download_and_install: ")) << r.error();
  EXPECT_NE(r.error().find("managed by the package manager"), std::string::npos) << r.error();
  auto reqs = feed_->requests();
  for (auto i = before; i < reqs.size(); ++i) EXPECT_NE(reqs[i].path, "/packages/quorel.tar");

  auto found = find_install_root(root_ / "versions" / "1.0.0" / "quorel");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->running_version, "1.0.0");
}

TEST_F(Updater, PublicKeyForms) {
  auto der = util::base64_decode(key_->public_b64);
  ASSERT_TRUE(der && der->size() == 44);
  auto raw = util::base64_encode(std::span<const std::uint8_t>(der->data() + 12, 32));
  auto a = parse_update_public_key(key_->public_b64);
  auto b = parse_update_public_key(raw);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(parse_update_public_key("not base64!"));
  EXPECT_FALSE(parse_update_public_key(util::base64_encode(std::string(33, 'x'))));
  EXPECT_FALSE(parse_update_public_key(""));
}

TEST_F(Updater, DownloadCapRefusesALargeLengthBeforeTheBody) {
  const std::string package(64 * 1024, 'p');
  feed_->set_package(package);
  feed_->announce_length(std::uint64_t{600} * 1024 * 1024);
  std::size_t pieces = 0;
  auto r = download_update_package(feed_->package_url(), [&](std::size_t, auto) { ++pieces; }, kMaxUpdatePackage,
                                   tls_->ca.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than"), std::string::npos) << r.error();
  EXPECT_EQ(pieces, 0u);

  // Without a length the cap holds while the body arrives.
  feed_->set_package(package, 4);
  r = download_update_package(feed_->package_url(), [](std::size_t, auto) {}, 10000, tls_->ca.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than"), std::string::npos) << r.error();

  // Within the cap it arrives whole; a refused status is the updater's own text.
  r = download_update_package(feed_->package_url(), [](std::size_t, auto) {}, kMaxUpdatePackage, tls_->ca.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, package);
  EXPECT_EQ(r->sha256_hex, update_signed_message("t", "v", package).substr(18));
  r = download_update_package(feed_->base_url() + "/packages/missing", [](std::size_t, auto) {}, kMaxUpdatePackage,
                              tls_->ca.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404");
  // Without the feed's authority the TLS check fails; plain http only to this machine.
  r = download_update_package(feed_->package_url(), [](std::size_t, auto) {}, kMaxUpdatePackage, std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_FALSE(check_feed_url("http://updates.example.org/x"));
  EXPECT_FALSE(check_feed_url("http://127.example.org/x"));
  EXPECT_TRUE(check_feed_url("http://127.0.0.2:8080/x"));
  EXPECT_TRUE(check_feed_url("https://updates.example.org/x"));
}

TEST_F(Updater, HostilePackagesLeaveCurrentAndRestartTheOldVersion) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  const std::string ok = "#!/bin/sh\n";
  std::vector<Case> cases{
      {"parent step", {{"quorel", '0', ok, 0755, ""}, {"../escape", '0', "x", 0644, ""}}},
      {"absolute name", {{"quorel", '0', ok, 0755, ""}, {"/tmp/escape", '0', "x", 0644, ""}}},
      {"symbolic link", {{"quorel", '0', ok, 0755, ""}, {"lib", '2', "", 0777, "/etc"}}},
      {"hard link", {{"quorel", '0', ok, 0755, ""}, {"again", '1', "", 0644, "quorel"}}},
      {"no program", {{"readme", '0', "x", 0644, ""}}},
      {"program not executable", {{"quorel", '0', ok, 0644, ""}}},
  };
  for (const auto& c : cases) {
    fs::remove(root_ / "started-1.0.0");
    auto pkg_dir = root_ / ".staged-test";
    fs::create_directories(pkg_dir);
    const auto tar = make_tar(c.entries);
    spit(pkg_dir / "package.tar", tar);
    auto r = apply_update({pkg_dir / "package.tar", digest_of(tar), "2.0.0", root_, 0, {"--again"}});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(current_target(), fs::path("versions/1.0.0")) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "versions" / "2.0.0")) << c.what;
    EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
    EXPECT_FALSE(fs::exists(pkg_dir)) << c.what;  // the staged package is gone either way
    EXPECT_NE(slurp(root_ / kUpdateFailedLog).find("update to 2.0.0 failed"), std::string::npos);
    ASSERT_TRUE(wait_for_file(root_ / "started-1.0.0")) << c.what;
    EXPECT_EQ(slurp(root_ / "started-1.0.0"), "--again\n");
  }
  // Only the versions folder and its one link: no leftovers of the refused attempts.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ / "versions")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"1.0.0"});
}

TEST(UpdateHelperArgs, ReadsTheHelpersCommandLine) {
  const std::string sha(64, 'a');
  auto a = parse_apply_update_args({"quorel", "--apply-update", "/t/p.tar", "--sha256", sha, "--version", "2.0.0",
                                    "--root", "/r", "--wait-pid", "42", "--", "--headless", "--web-port", "8080"});
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->package, "/t/p.tar");
  EXPECT_EQ((*a)->sha256_hex, sha);
  EXPECT_EQ((*a)->version, "2.0.0");
  EXPECT_EQ((*a)->root, "/r");
  EXPECT_EQ((*a)->wait_pid, 42);
  EXPECT_EQ((*a)->program_args, (std::vector<std::string>{"--headless", "--web-port", "8080"}));
  EXPECT_FALSE(parse_apply_update_args({"quorel", "--headless"}));
  for (auto bad : {std::vector<std::string>{"quorel", "--apply-update"},
                   {"quorel", "--apply-update", "p", "--sha256", sha, "--version", "2.0.0", "--wait-pid", "1"},
                   {"quorel", "--apply-update", "p", "--sha256", sha, "--version", "2", "--root", "/r", "--wait-pid", "x"},
                   {"quorel", "--apply-update", "p", "--version", "2", "--root", "/r", "--wait-pid", "1"},
                   {"quorel", "--apply-update", "p", "--sha256", "ABC", "--version", "2", "--root", "/r", "--wait-pid", "1"},
                   {"quorel", "--apply-update", "p", "--bogus", "1"}}) {
    auto r = parse_apply_update_args(bad);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_FALSE(valid_version_folder("../2.0.0"));
  EXPECT_FALSE(valid_version_folder(".."));
  EXPECT_FALSE(valid_version_folder("2.0/0"));
  EXPECT_TRUE(valid_version_folder("2.0.0-rc.1"));
}

// The failure log's stamp is UTC whatever the machine's zone: it used to be the local time
// labelled "Z".
TEST_F(Updater, FailureLogIsStampedInUtc) {
  test::ScopedTimeZone tz("Asia/Tokyo");
  auto pkg_dir = root_ / ".staged-test";
  fs::create_directories(pkg_dir);
  const auto tar = make_tar({{"readme", '0', "x", 0644, ""}});
  spit(pkg_dir / "package.tar", tar);
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_FALSE(apply_update({pkg_dir / "package.tar", digest_of(tar), "2.0.0", root_, 0, {}}));
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto log = slurp(root_ / kUpdateFailedLog);
  ASSERT_GE(log.size(), 21u) << log;
  const auto stamp = log.substr(0, 20);
  // The texts of one form order as their times.
  EXPECT_GE(stamp, util::utc_text(before)) << log;
  EXPECT_LE(stamp, util::utc_text(after)) << log;
  ASSERT_TRUE(wait_for_file(root_ / "started-1.0.0"));
}

// The failure log's line holds texts the helper was handed (the version, the system's errors):
// a line break in one of them is written as an escape, so one failure stays one line.
TEST_F(Updater, AFailureIsOneLineOfTheLogWhateverItsTextsHold) {
  auto pkg_dir = root_ / ".staged-test";
  fs::create_directories(pkg_dir);
  const auto tar = make_tar({{"readme", '0', "x", 0644, ""}});
  spit(pkg_dir / "package.tar", tar);
  ASSERT_FALSE(apply_update({pkg_dir / "package.tar", digest_of(tar), "2.0.0\n2026-01-01T00:00:00Z forged", root_, 0, {}}));
  const auto log = slurp(root_ / kUpdateFailedLog);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("2.0.0\\n2026"), std::string::npos) << log;
  ASSERT_TRUE(wait_for_file(root_ / "started-1.0.0"));
}

namespace {

// The names a folder holds, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Whether this process holds a descriptor of `dir`.
bool holds_descriptor_of(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target == dir) return true;
  }
  return false;
}

}  // namespace

// The helper opens the root before it waits for the old program and works from that descriptor:
// when the root's name is given to another folder during the wait (the root moved away, another
// put in its place), the helper writes nothing into that folder and starts nothing from it; the
// update, or the old version after a failure, happens in the root it opened.
TEST_F(Updater, TheHelperWorksFromTheRootItOpenedBeforeItsWait) {
  const auto marks = dir_.path() / "marks";
  fs::create_directory(marks);
  auto program = [&](const std::string& who) {
    return fmt::format("#!/bin/sh\necho \"$@\" > '{}/started-{}'\n", marks.string(), who);
  };
  struct Case {
    const char* what;
    std::string package;
    bool installs;
  };
  const std::vector<Case> cases{
      {"an update that installs", stub_package(marks, "2.0.0"), true},
      {"an update that fails", make_tar({{"readme", '0', "x", 0644, ""}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "moved");
    for (const auto& e : fs::directory_iterator(marks)) fs::remove(e.path());
    fs::create_directories(root_ / "versions" / "1.0.0");
    ::chmod(root_.c_str(), 0755);
    spit(root_ / "versions" / "1.0.0" / "quorel", program("1.0.0"));
    fs::permissions(root_ / "versions" / "1.0.0" / "quorel", fs::perms::owner_all);
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
    fs::create_directory(root_ / ".staged-test");
    spit(root_ / ".staged-test" / "package.tar", c.package);

    // The old program, which the helper waits for.
    auto old = platform::spawn_for_user("/bin/sleep", {"sleep", "600"});
    ASSERT_TRUE(old) << old.error();
    std::optional<std::expected<UpdateApplied, std::string>> applied;
    std::thread helper([&] {
      applied = apply_update({root_ / ".staged-test" / "package.tar", digest_of(c.package), "2.0.0", root_, *old, {"--again"}});
    });
    // The swap comes once the helper holds the root (an older helper never did: it comes after
    // the deadline then, while that helper still waits).
    EXPECT_TRUE(test::eventually([&] { return holds_descriptor_of(root_); }));
    // The swap: the root moved away, another of the same layout (its own package staged under the
    // same name) put in its place.
    const auto moved = dir_.path() / "moved";
    fs::rename(root_, moved);
    fs::create_directories(root_ / "versions" / "1.0.0");
    spit(root_ / "versions" / "1.0.0" / "quorel", program("theirs"));
    fs::permissions(root_ / "versions" / "1.0.0" / "quorel", fs::perms::owner_all);
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
    fs::create_directory(root_ / ".staged-test");
    spit(root_ / ".staged-test" / "package.tar", c.package);
    const auto theirs_before = names_in(root_);
    ::kill(*old, SIGKILL);
    helper.join();

    ASSERT_TRUE(applied.has_value());
    // Their folder is as they left it, and nothing of theirs started.
    EXPECT_EQ(names_in(root_), theirs_before);
    EXPECT_EQ(names_in(root_ / "versions"), std::set<std::string>{"1.0.0"});
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.0.0"));
    EXPECT_TRUE(fs::exists(root_ / ".staged-test" / "package.tar"));
    if (c.installs) {
      ASSERT_TRUE(*applied) << applied->error();
      EXPECT_EQ(fs::read_symlink(moved / "current"), fs::path("versions/2.0.0"));
      ASSERT_TRUE(wait_for_file(marks / "started-2.0.0"));
      EXPECT_EQ(slurp(marks / "started-2.0.0"), "--again\n");
      EXPECT_FALSE(fs::exists(moved / kUpdateFailedLog));
    } else {
      ASSERT_FALSE(*applied);
      EXPECT_EQ(fs::read_symlink(moved / "current"), fs::path("versions/1.0.0"));
      EXPECT_NE(slurp(moved / kUpdateFailedLog).find("update to 2.0.0 failed: "), std::string::npos);
      ASSERT_TRUE(wait_for_file(marks / "started-1.0.0"));
    }
    EXPECT_FALSE(fs::exists(moved / ".staged-test"));
    EXPECT_FALSE(fs::exists(marks / "started-theirs"));
  }
}

// Self-update needs a root the user's own and no folder above it whose entries other users may
// replace (they could move the root away and put their own in its place): refused with one line,
// which a start logs and the update answers before anything is downloaded. A root of the user's
// own group that the group may write to is theirs.
TEST_F(Updater, SelfUpdateOnlyInARootNobodyElseCanReplace) {
  const auto exe = root_ / "versions" / "1.0.0" / "quorel";
  const auto line = [&](const std::string& why) {
    return "the install root " + root_.string() + " is refused for self-update: " + why;
  };
  struct Case {
    const char* what;
    mode_t parent_mode;
    mode_t root_mode;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"a parent others may write to", 0777, 0755,
       line("the folder " + dir_.path().string() +
            " above it is open to other users' writes without the sticky bit; they could put their own root in its place")},
      {"the same parent with the sticky bit", 01777, 0755, std::nullopt},
      {"a root others may write to", 0700, 0777, line("it is open to other users' writes (mode 0777)")},
      {"a root the user's own group may write to", 0700, 0775, std::nullopt},
  };
  const auto package = stub_package(root_, "2.0.0");
  offer("2.0.0", package, key_->sign(dir_.path(), "2.0.0", package));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.parent_mode), 0);
    ASSERT_EQ(::chmod(root_.c_str(), c.root_mode), 0);
    auto found = find_install_root(exe);
    EXPECT_EQ(judge_root_and_sweep_killed_update(exe), c.refusal);
    if (!c.refusal) {
      EXPECT_TRUE(found) << found.error();
      if (found) EXPECT_EQ(found->root, root_);
      continue;
    }
    if (found) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_EQ(found.error(), *c.refusal);
    Emitted emitted;
    auto before = feed_->requests().size();
    auto r = download_and_install(config(), "1.0.0", hooks(emitted));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "download_and_install: " + *c.refusal);
    auto reqs = feed_->requests();
    for (auto i = before; i < reqs.size(); ++i) EXPECT_NE(reqs[i].path, "/packages/quorel.tar");
  }
  ::chmod(dir_.path().c_str(), 0700);
  ::chmod(root_.c_str(), 0755);
}

// What an update killed half-way left in the root (its staged package, its unpack folder, its
// new link) is swept at the next start, and at the next update what that update's work would
// leave; the installed versions and `current` are kept.
TEST_F(Updater, LeftoversOfAKilledUpdateAreSwept) {
  const auto exe = root_ / "versions" / "1.0.0" / "quorel";
  auto leave = [&] {
    fs::create_directories(root_ / ".staged-k1ll3d");
    spit(root_ / ".staged-k1ll3d" / "package.tar", std::string(256 * 1024, 'p'));
    fs::create_directories(root_ / "versions" / ".unpack-k1ll3d" / "v" / "bin");
    spit(root_ / "versions" / ".unpack-k1ll3d" / "v" / "quorel", "x");
    fs::create_symlink("versions/2.0.0", root_ / ".current-k1ll3d");
  };
  leave();
  EXPECT_EQ(judge_root_and_sweep_killed_update(exe), std::nullopt);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"}));
  EXPECT_EQ(names_in(root_ / "versions"), std::set<std::string>{"1.0.0"});
  EXPECT_EQ(current_target(), fs::path("versions/1.0.0"));

  leave();
  const auto package = stub_package(root_, "2.0.0");
  offer("2.0.0", package, key_->sign(dir_.path(), "2.0.0", package));
  Emitted emitted;
  std::optional<std::expected<UpdateApplied, std::string>> applied;
  ASSERT_TRUE(download_and_install(config(), "1.0.0", hooks(emitted, &applied)));
  ASSERT_TRUE(applied && *applied) << (applied ? applied->error() : "no helper");
  EXPECT_EQ(current_target(), fs::path("versions/2.0.0"));
  EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"1.0.0", "2.0.0"}));
  EXPECT_FALSE(fs::exists(root_ / ".current-k1ll3d"));
  ASSERT_TRUE(wait_for_file(root_ / "started-2.0.0"));
  EXPECT_EQ(judge_root_and_sweep_killed_update(exe), std::nullopt);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "started-2.0.0", "versions"}));
}

// Two helpers for the same version at once (two copies updated together): one installs it, the
// other finds it installed and says so; neither fails, and each starts the new version.
TEST_F(Updater, TwoUpdatesAtOnceInstallTheVersionOnce) {
  const auto package = stub_package(root_, "2.0.0");
  std::vector<fs::path> staged;
  for (const char* name : {".staged-one", ".staged-two"}) {
    fs::create_directory(root_ / name);
    spit(root_ / name / "package.tar", package);
    staged.push_back(root_ / name / "package.tar");
  }
  std::vector<std::expected<UpdateApplied, std::string>> results(2, std::unexpected(std::string("not run")));
  std::vector<std::thread> helpers;
  for (std::size_t i = 0; i < 2; ++i)
    helpers.emplace_back([&, i] { results[i] = apply_update({staged[i], digest_of(package), "2.0.0", root_, 0, {}}); });
  for (auto& t : helpers) t.join();
  std::multiset<UpdateApplied> outcomes;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    outcomes.insert(*r);
  }
  EXPECT_EQ(outcomes, (std::multiset<UpdateApplied>{UpdateApplied::installed, UpdateApplied::already_installed}));
  EXPECT_EQ(current_target(), fs::path("versions/2.0.0"));
  EXPECT_EQ(names_in(root_ / "versions"), (std::set<std::string>{"1.0.0", "2.0.0"}));
  EXPECT_FALSE(fs::exists(root_ / kUpdateFailedLog));
  EXPECT_FALSE(fs::exists(staged[0].parent_path()));
  EXPECT_FALSE(fs::exists(staged[1].parent_path()));
}

// A package may name a file without an entry for its folder (tar does so for a file given by
// name): the folder is made for it.
TEST_F(Updater, APackageNamingAFileWithoutItsFolderInstalls) {
  const auto package = make_tar({{"quorel", '0', "#!/bin/sh\n", 0755, ""}, {"lib/plugins/one.so", '0', "one", 0644, ""}});
  fs::create_directory(root_ / ".staged-test");
  spit(root_ / ".staged-test" / "package.tar", package);
  auto r = apply_update({root_ / ".staged-test" / "package.tar", digest_of(package), "2.0.0", root_, 0, {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(current_target(), fs::path("versions/2.0.0"));
  EXPECT_EQ(slurp(root_ / "versions" / "2.0.0" / "lib" / "plugins" / "one.so"), "one");
}
