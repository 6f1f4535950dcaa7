// Asio's and Beast's non-template code (the scheduler, the epoll reactor, error categories, Beast's
// HTTP field table, parser and zlib), compiled once instead of inline in every unit that touches an
// io_context: src/CMakeLists.txt builds every unit with their separate-compilation switches.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
