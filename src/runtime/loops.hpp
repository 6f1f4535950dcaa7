// Network connections of a runtime on loops of their own: each loop is one io_context run by one
// thread, so the steps of a connection neither queue on the runtime's shared scheduler nor hop
// between its threads, and need no strand. The runtime stops and joins its loops with its own
// threads (Runtime::shutdown and drain).
#pragma once

#include "runtime/awaitable.hpp"

#include <optional>

namespace quorel::runtime {

// The executor of the next connection loop of the Runtime whose executor `executor` is (the
// loops, as many as its threads, are started on first use); none when `executor` belongs to no
// running Runtime. Each loop runs on one thread: what runs on it is never concurrent.
std::optional<boost::asio::any_io_executor> connection_loop(const boost::asio::any_io_executor& executor);

}  // namespace quorel::runtime
