// Shared libraries that only some of the program's work needs (libcurl for outside requests,
// FreeTDS for the Yo-Peck server, libxlsxwriter for spreadsheet exports), opened by the first call of one of their functions instead of
// at every start: each brings a tree of further libraries (GnuTLS, Kerberos, LDAP, p11-kit...)
// whose loading, relocation and initialisers cost a headless start that never uses them several
// megabytes and tens of milliseconds.
//
// The program does not link such a library; platform/on_demand_*.cpp define the functions it
// calls, each of which resolves the library's own on its first call and forwards to it.
#pragma once

#include <atomic>
#include <mutex>

namespace quorel::platform {

struct OnDemandLibrary {
  const char* soname;
  std::once_flag opened{};
  std::atomic<void*> handle{nullptr};
};

// The address of `symbol` in `library`, opening the library at the first call. A library or
// symbol that cannot be found stops the program with a message on stderr, as the dynamic loader
// would have stopped it at start had the program linked the library.
void* on_demand_symbol(OnDemandLibrary& library, const char* symbol);

// True once `library` was opened by one of its functions.
bool on_demand_opened(const OnDemandLibrary& library);

}  // namespace quorel::platform

// Inside a forwarding function: `real` is the library's own function of the same name.
#define QUOREL_ON_DEMAND(library, name)                                                   \
  static const auto real = reinterpret_cast<decltype(&name)>(                             \
      ::quorel::platform::on_demand_symbol(library, #name))
