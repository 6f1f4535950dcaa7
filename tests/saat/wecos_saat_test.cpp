// eÇop through WEÇOS: the preview reads the loopback WEÇOS grids with the stored session; the
// apply drives Debian's chromium, headless, over the lessons' DersDetay pages of a loopback page
// server whose save function posts the new time back, so the reload shows what was stored.
#include "fakes/wecos_server.hpp"
#include "lesson_hours/service.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "plan_import/wecos_session.hpp"
#include "saat/fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern char** environ;

namespace quorel::test::saat {
namespace {

// The lesson pages: each key's stored time; "NOFN" has no save function, "STUCK" never keeps
// what is saved and shows a message box. Without the session cookies a page sends the browser to
// the sign-in page.
class DersDetayPages {
 public:
  explicit DersDetayPages(fakes::FakeHttpServer& http) {
    const std::string prefix = "/act/programlar/DersDetay/mode=clear/id=";
    auto key_of = [prefix](const std::string& path) {
      auto rest = path.substr(prefix.size());
      return rest.substr(0, rest.find('/'));
    };
    http.on("GET", "/act/programlar/DersDetay/*", [this, key_of](const fakes::FakeRequest& r) {
      auto cookie = r.headers.contains("cookie") ? r.headers.at("cookie") : "";
      if (cookie.find("wecos_user=u-123") == std::string::npos || cookie.find("krm_kod=K42") == std::string::npos)
        return fakes::FakeResponse{302, {{"Location", "/?act=login"}}, ""};
      const std::string key = key_of(r.path);
      std::lock_guard lk(mu_);
      const std::string held = stored_.contains(key) ? stored_[key] : "09:10";
      std::string page = "<html><body><input id='Hour' value='" + held.substr(0, 2) + "'><input id='Minute' value='" +
                         held.substr(3, 2) + "'><table id='tb_detay'><tr ogr_id='1'><td>Ali</td></tr></table>";
      if (key == "STUCK") page += "<div class='swal2-title'> Kayıt kilitli </div>";
      if (key != "NOFN")
        page += "<script>function DbModelForm_Save(f){if(f!=='DnmTrpSaveFunc')return;fetch(location.pathname,"
                "{method:'POST',body:document.getElementById('Hour').value+':'+"
                "document.getElementById('Minute').value});}</script>";
      return fakes::FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, page + "</body></html>"};
    });
    http.on("POST", "/act/programlar/DersDetay/*", [this, key_of](const fakes::FakeRequest& r) {
      const std::string key = key_of(r.path);
      std::lock_guard lk(mu_);
      if (key != "STUCK") stored_[key] = r.body;
      saves_.push_back(key + "=" + r.body);
      return fakes::FakeResponse{200, {}, "ok"};
    });
  }
  std::vector<std::string> saves() const {
    std::lock_guard lk(mu_);
    return saves_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> stored_;
  std::vector<std::string> saves_;
};

// https in front of the page server: a certificate for 127.0.0.1 signed by a CA made here, and a
// small TLS terminator (python's ssl) that passes each connection on to the plain server. The
// browser trusts the certificate's key through a test-only switch.
class TlsFront {
 public:
  explicit TlsFront(std::uint16_t target) {
    const std::string d = dir_.path().string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string q = " >/dev/null 2>&1";
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    std::ofstream(dir_ / "front.py") << R"(import socket, ssl, sys, threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(64)
open(sys.argv[4] + ".tmp", "w").write(str(srv.getsockname()[1]))
import os; os.rename(sys.argv[4] + ".tmp", sys.argv[4])
def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data: break
            b.sendall(data)
    except OSError: pass
    for s in (a, b):
        try: s.shutdown(socket.SHUT_RDWR)
        except OSError: pass
def serve(c):
    try: t = ctx.wrap_socket(c, server_side=True)
    except (OSError, ssl.SSLError): c.close(); return
    u = socket.create_connection(("127.0.0.1", int(sys.argv[3])))
    threading.Thread(target=pipe, args=(t, u), daemon=True).start()
    pipe(u, t)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";
    ok_ = std::system(("cd " + d + " && openssl req -x509 " + ec +
                       " -keyout ca.key -out ca.pem -days 2 -subj /CN=QuorelTestCA"
                       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + q)
                          .c_str()) == 0 &&
          std::system(("cd " + d + " && openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=wecos" + q).c_str()) ==
              0 &&
          std::system(("cd " + d + " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                       " -out srv.pem -days 2 -extfile ext.cnf" + q)
                          .c_str()) == 0 &&
          std::system(("cd " + d + " && openssl x509 -in srv.pem -pubkey -noout | openssl pkey -pubin -outform der"
                       " | openssl dgst -sha256 -binary | base64 > spki.txt")
                          .c_str()) == 0;
    if (!ok_) return;
    std::ifstream(dir_ / "spki.txt") >> spki_;
    std::vector<std::string> args{"python3", (dir_ / "front.py").string(), (dir_ / "srv.pem").string(),
                                  (dir_ / "srv.key").string(), std::to_string(target), (dir_ / "port").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok_ = posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) == 0;
    ok_ = ok_ && eventually([&] { return std::filesystem::exists(dir_ / "port"); });
    if (ok_) std::ifstream(dir_ / "port") >> port_;
  }
  ~TlsFront() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_ && port_ != 0; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string browser_switch() const { return "--ignore-certificate-errors-spki-list=" + spki_; }

 private:
  TempDir dir_;
  bool ok_ = false;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string spki_;
};

class WecosSaat : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.set_students(R"({"aaData":[[1,"Ali Veli","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","11111111111","9"]]})");
    fake.set_staff(R"({"aaData":[[1,"Ayşe Öğretmen","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","22222222222","x"]]})");
    fake.set_lessons("10-03-2025", R"({"aaData":[
        [1,"","10-03-2025","09:10","0","7","Ayşe Öğretmen",[{"OgrAdi":"Ali Veli"}],"5-A","Mat","","","","","","","L1"]],
      "rowAttributes":[{"PerID":7}]})");
    pool_ = open_migrated_pool(dir_ / "quorel.db");
    seed_local_day(*pool_);
    link_student(*pool_, "ecop", "11111111111", "s1");
    ASSERT_TRUE(plan_import::store_wecos_session(*pool_, kSaatKey, "u-123", "K42"));
    wecos_url.emplace("QUOREL_WECOS_URL", fake.base_url() + "/");
  }
  lesson_hours::WecosSaatOptions options(milliseconds pause = milliseconds(200)) {
    auto o = lesson_hours::default_wecos_saat_options();
    o.base_url = fake.base_url() + "/";
    o.profiles_root = dir_ / "browser-profiles";
    o.timings.hour_wait = seconds(10);
    o.timings.students_wait = seconds(2);
    o.timings.body_wait = seconds(5);
    o.timings.save_pause = pause;
    return o;
  }
  std::expected<std::vector<SaatApplyResult>, std::string> apply(std::vector<ApplyItemView> rows,
                                                                 lesson_hours::WecosSaatOptions o) {
    return run_async(lesson_hours::saat_apply(pool_, kSaatKey, ProviderKind::Ecop, std::move(rows), std::move(o)),
                     seconds(120));
  }
  fakes::FakeWecosServer fake;
  DersDetayPages pages{fake.http()};
  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::optional<ScopedEnv> wecos_url;
};

TEST_F(WecosSaat, PreviewThenCorrectThroughTheLessonPage) {
  auto rows = run_async(lesson_hours::saat_preview(pool_, kSaatKey, year{2025} / 3 / 10, ProviderKind::Ecop));
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "L1");
  EXPECT_EQ((*rows)[0].action, "update");
  EXPECT_EQ((*rows)[0].proposed, "09:00");

  // The real pause after a save; a key that is no page name; a time that never opens a page.
  auto results = apply({{"L1", "L1", "2025-03-10", "9:00"}, {"../L1?x", "", "", "09:30"}, {"L1", "", "", "0930"}},
                       options(seconds(3)));
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0], (SaatApplyResult{"L1", true, ""}));
  EXPECT_EQ((*results)[1], (SaatApplyResult{"../L1?x", true, ""}));
  EXPECT_EQ((*results)[2], (SaatApplyResult{"L1", false, "saat formatı 'HH:MM' değil: 0930"}));
  // The odd key reached a page of its own only: lesson L1 was saved once.
  EXPECT_EQ(pages.saves(), (std::vector<std::string>{"L1=09:00", "..%2FL1%3Fx=09:30"}));
}

TEST_F(WecosSaat, OverHttpsTheSecureSessionCookiesReachTheLessonPage) {
  TlsFront front(fake.http().port());
  ASSERT_TRUE(front.ok()) << "the https front could not be set up";
  auto o = options();
  o.base_url = front.base_url();
  o.extra_browser_args = {front.browser_switch()};
  auto results = apply({{"L1", "L1", "2025-03-10", "08:55"}}, o);
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(*results, (std::vector<SaatApplyResult>{{"L1", true, ""}}));
  EXPECT_EQ(pages.saves(), (std::vector<std::string>{"L1=08:55"}));
}

TEST_F(WecosSaat, PageFailuresAreTheRowsOwn) {
  auto results = apply({{"NOFN", "", "", "08:30"}, {"STUCK", "", "", "08:35"}, {"L2", "", "", "8:5"}}, options());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(*results, (std::vector<SaatApplyResult>{
                          {"NOFN", false, "save tetiklenemedi: no_save_fn"},
                          {"STUCK", false, "doğrulama başarısız: kayıtlı saat 09:10 ≠ hedef 08:35 (Kayıt kilitli)"},
                          {"L2", true, ""}}));
}

TEST_F(WecosSaat, WithoutABrowserEveryRowFailsAndNothingIsStarted) {
  auto o = options();
  o.find_executable = [] { return platform::find_browser_executable("", {}); };
  auto results = apply({{"L1", "", "", "09:00"}, {"L2", "", "", "09:40"}}, o);
  ASSERT_TRUE(results) << results.error();
  const std::string why = "tarayıcı/oturum açılamadı: tarayici_bulunamadi";
  EXPECT_EQ(*results, (std::vector<SaatApplyResult>{{"L1", false, why}, {"L2", false, why}}));
  // No rows: no browser either.
  auto none = apply({}, options());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(pages.saves().empty());
}

}  // namespace
}  // namespace quorel::test::saat
