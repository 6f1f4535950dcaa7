// libcurl's functions as the program calls them, forwarding to libcurl opened at the first call
// (platform/on_demand.hpp). Names in parentheses: curl.h makes some of them type-checking macros.
#include "platform/on_demand_libraries.hpp"

#include <curl/curl.h>

#include <cstdarg>

namespace quorel::platform {
constinit OnDemandLibrary curl_library{"libcurl.so.4"};
}  // namespace quorel::platform

using quorel::platform::curl_library;

extern "C" {

CURLcode(curl_global_init)(long flags) {
  QUOREL_ON_DEMAND(curl_library, curl_global_init);
  return real(flags);
}

CURL*(curl_easy_init)(void) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_init);
  return real();
}

// The one value after the option has the type the option's number range names: a long, an
// object or callback pointer, a curl_off_t or a blob's address (libcurl reads it the same way).
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_setopt);
  std::va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every piece of information is answered through one pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_getinfo);
  std::va_list args;
  va_start(args, info);
  CURLcode rc = real(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

CURLcode(curl_easy_perform)(CURL* curl) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_perform);
  return real(curl);
}

void(curl_easy_cleanup)(CURL* curl) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_cleanup);
  real(curl);
}

const char*(curl_easy_strerror)(CURLcode code) {
  QUOREL_ON_DEMAND(curl_library, curl_easy_strerror);
  return real(code);
}

void(curl_free)(void* p) {
  QUOREL_ON_DEMAND(curl_library, curl_free);
  real(p);
}

CURLSH*(curl_share_init)(void) {
  QUOREL_ON_DEMAND(curl_library, curl_share_init);
  return real();
}

// Sharing and unsharing take an int (a curl_lock_data); the rest a function or data pointer.
CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...) {
  QUOREL_ON_DEMAND(curl_library, curl_share_setopt);
  std::va_list args;
  va_start(args, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    rc = real(share, option, va_arg(args, int));
  } else {
    rc = real(share, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLSHcode(curl_share_cleanup)(CURLSH* share) {
  QUOREL_ON_DEMAND(curl_library, curl_share_cleanup);
  return real(share);
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* data) {
  QUOREL_ON_DEMAND(curl_library, curl_slist_append);
  return real(list, data);
}

void(curl_slist_free_all)(curl_slist* list) {
  QUOREL_ON_DEMAND(curl_library, curl_slist_free_all);
  real(list);
}

CURLU*(curl_url)(void) {
  QUOREL_ON_DEMAND(curl_library, curl_url);
  return real();
}

void(curl_url_cleanup)(CURLU* handle) {
  QUOREL_ON_DEMAND(curl_library, curl_url_cleanup);
  real(handle);
}

CURLUcode(curl_url_get)(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  QUOREL_ON_DEMAND(curl_library, curl_url_get);
  return real(handle, what, part, flags);
}

CURLUcode(curl_url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  QUOREL_ON_DEMAND(curl_library, curl_url_set);
  return real(handle, what, part, flags);
}

const char*(curl_url_strerror)(CURLUcode code) {
  QUOREL_ON_DEMAND(curl_library, curl_url_strerror);
  return real(code);
}

}  // extern "C"
