#include "platform/on_demand.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quorel::platform {

namespace {
[[noreturn]] void cannot_load(const char* what, const char* name, const char* why) {
  std::fprintf(stderr, "quorel: %s %s cannot be loaded: %s\n", what, name, why ? why : "unknown error");
  std::fflush(stderr);
  std::abort();
}
}  // namespace

void* on_demand_symbol(OnDemandLibrary& library, const char* symbol) {
  std::call_once(library.opened, [&library] {
    // Bound at once, so a library that lacks one of its functions fails here rather than in the
    // middle of a call.
    void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) cannot_load("library", library.soname, ::dlerror());
    library.handle.store(handle, std::memory_order_release);
  });
  void* address = ::dlsym(library.handle.load(std::memory_order_acquire), symbol);
  if (!address) cannot_load("function", symbol, ::dlerror());
  return address;
}

bool on_demand_opened(const OnDemandLibrary& library) {
  return library.handle.load(std::memory_order_acquire) != nullptr;
}

}  // namespace quorel::platform
