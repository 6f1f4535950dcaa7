// The trial login of a provider and the two flows of the login form: try only, or try and then
// store, so that only a login that passed its trial is ever saved.
#pragma once

#include "config/keys.hpp"
#include "plan_import/error.hpp"
#include "runtime/condition.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

// What the login form sent.
struct ProviderLoginForm {
  std::string provider;
  std::string server_url;
  std::string username;
  std::string password;  // empty: the stored one, for the stored address and user name only
};

// One sign-in and one harmless read of today (the computer's own time zone): Yo-Peck's
// "SELECT DB_NAME()" (its failures are internal with the client's text), Lila's and eÇop's
// lessons of today (their sources' errors unchanged; eÇop over the transport stored in the
// settings). Any other name is unknown_provider.
runtime::awaitable<std::expected<void, PlanImportError>> test_provider_login(std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              ProviderLoginForm login);

// The password the form means, then the trial.
runtime::awaitable<std::expected<void, PlanImportError>> run_provider_login_test(std::shared_ptr<db::Pool> pool,
                                                                                  config::Key32 master_key,
                                                                                  ProviderLoginForm form);
// The password the form means, the trial, then the store of the typed address and user name with
// that password. Nothing is written unless the trial passed.
runtime::awaitable<std::expected<void, PlanImportError>> run_provider_login_save(std::shared_ptr<db::Pool> pool,
                                                                                  config::Key32 master_key,
                                                                                  ProviderLoginForm form);

}  // namespace quorel::plan_import
