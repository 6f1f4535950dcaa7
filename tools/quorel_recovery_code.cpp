// quorel-recovery-code INSTALL-CODE: for support staff. Prints the 8-digit recovery code of the
// current five-minute step for the install code a user reads out, computed with the recovery key
// in QUOREL_SERVICE_KEY (64 hexadecimal characters), the key the user's program is configured with.
// The code is accepted from one step before to one step after the step it was made in.
#include "core/state.hpp"
#include "config/keys.hpp"
#include "platform/paths.hpp"
#include "accounts/recovery.hpp"

#include <cstdio>
#include <string>

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "quorel-recovery-code: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: quorel-recovery-code INSTALL-CODE");
  auto hex = quorel::platform::env("QUOREL_SERVICE_KEY");
  if (!hex || hex->empty()) {
    return fail("QUOREL_SERVICE_KEY is not set: it must hold the recovery key (64 hexadecimal characters)");
  }
  auto key = quorel::config::parse_key_hex(*hex);
  if (!key) return fail("QUOREL_SERVICE_KEY must be 64 hexadecimal characters");
  if (quorel::accounts::normalize_install_code(argv[1]).empty()) return fail("the install code is empty");

  auto code = quorel::accounts::support_recovery_code(*key, argv[1], quorel::core::unix_now_secs());
  std::printf("%s\n", quorel::accounts::format_recovery_code(code).c_str());
  return 0;
}
