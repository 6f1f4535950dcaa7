// Asio's non-template code (the scheduler, the epoll reactor, error categories), compiled once
// instead of inline in every unit that touches an io_context: src/CMakeLists.txt builds every unit
// with Asio's separate-compilation switch.
#include <boost/asio/impl/src.hpp>
