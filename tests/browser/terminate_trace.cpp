// This program once ended in "terminate called without an active exception" in the middle of a
// test, with nothing to say which thread or object was at fault. A terminate now writes the stack
// of the thread that called it before the program ends, so the next one says where.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <execinfo.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

[[noreturn]] void trace_and_abort() {
  std::fprintf(stderr, "std::terminate called on thread %ld; its stack:\n", static_cast<long>(::gettid()));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#else
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
#endif
  std::abort();
}

const bool installed = [] {
  std::set_terminate(trace_and_abort);
  return true;
}();

}  // namespace
