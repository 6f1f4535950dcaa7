// libcurl and FreeTDS are opened by the first call of one of their functions, not linked
// (platform/on_demand.hpp): the forwarding functions must hand every argument through as the
// library reads it, and programs that link the core must not load either library at start.
#include "platform/on_demand_libraries.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The DT_NEEDED names of the running program and of the core when it is a shared library of its
// own (not of the libraries they load).
std::vector<std::string> needed_by_program_and_core() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        // The program is reported with an empty name.
        const std::string_view object = info->dlpi_name ? info->dlpi_name : "";
        if (!object.empty() && object.find("libquorel_core") == std::string_view::npos) return 0;
        const ElfW(Dyn)* dyn = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          }
        }
        if (!dyn) return 0;
        const char* strtab = nullptr;
        for (const auto* d = dyn; d->d_tag != DT_NULL; ++d) {
          if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
        }
        for (const auto* d = dyn; strtab && d->d_tag != DT_NULL; ++d) {
          if (d->d_tag == DT_NEEDED) static_cast<std::vector<std::string>*>(out)->emplace_back(strtab + d->d_un.d_val);
        }
        return 0;
      },
      &names);
  return names;
}

TEST(OnDemand, ProgramsThatLinkTheCoreNeedNoneOfTheseLibraries) {
  auto needed = needed_by_program_and_core();
  ASSERT_FALSE(needed.empty());  // the C library at least: the tables were read
  for (const auto& name : needed) {
    EXPECT_EQ(name.find("libcurl"), std::string::npos) << name;
    EXPECT_EQ(name.find("libsybdb"), std::string::npos) << name;
    EXPECT_EQ(name.find("libxlsxwriter"), std::string::npos) << name;
  }
}

TEST(OnDemand, CurlOpenedByItsFirstCallAndArgumentsForwardedByType) {
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(quorel::platform::on_demand_opened(quorel::platform::curl_library));
  EXPECT_NE(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);

  // A long, an off_t, a text and a callback each reach libcurl as the value given: libcurl
  // refuses the negative ones and takes the others.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-2)), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "no-such-scheme"), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), CURLE_OK);
  curl_write_callback write = [](char*, std::size_t, std::size_t n, void*) -> std::size_t { return n; };
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write), CURLE_OK);

  // A request to a closed loopback port: the URL and the error read back through getinfo.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/x"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(h), CURLE_COULDNT_CONNECT);
  char* url = nullptr;
  ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "http://127.0.0.1:1/x");
  long code = -1;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  curl_easy_cleanup(h);
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");

  // The share's lock data are ints: a known one is taken, an unknown one refused.
  CURLSH* share = curl_share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, static_cast<curl_lock_data>(1000)), CURLSHE_BAD_OPTION);
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);

  // The URL API: a part read back as it was set.
  CURLU* u = curl_url();
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(curl_url_set(u, CURLUPART_URL, "https://Example.org:8443/a/b?c=d", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(u, CURLUPART_PORT, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "8443");
  curl_free(host);
  curl_url_cleanup(u);
  EXPECT_STRNE(curl_url_strerror(CURLUE_BAD_PORT_NUMBER), "");
}

}  // namespace
