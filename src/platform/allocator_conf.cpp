// The allocator's settings, read by jemalloc when its first allocation starts it; compiled into
// every program that links the core (the program, its tools, tests and benchmarks), so that they
// all measure and run the same allocator. docs/decisions.md, "The allocator", has the figures.
//
// - dirty_decay_ms 1000, muzzy_decay_ms 0: freed pages are kept for reuse for about a second and
//   then handed back to the kernel at once (not kept lazily freed), so a burst of large requests
//   does not leave the process larger while it idles, and a busy one does not fault its buffers
//   in again on every call.
// - background_thread with a single thread: the return happens while the program idles too, not
//   only at its next allocation in the same arena.
// - narenas 2: the program's threads share two arenas rather than four for each core; one
//   arena per thread kept each thread's freed pages apart (1.8 MB more at idle), and the blocking
//   pool's threads, which take turns at the same kind of work, found their own arena cold.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the allocator's own name
const char* malloc_conf =
    "narenas:2,background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
