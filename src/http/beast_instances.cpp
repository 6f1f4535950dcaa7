// Beast's non-template code (the HTTP field table, the parser, zlib), compiled once: src/CMakeLists.txt
// builds every unit with Beast's separate-compilation switch.
#include <boost/beast/src.hpp>
// The TLS layer of the WebSocket client, likewise compiled once.
#include <boost/asio/ssl/impl/src.hpp>
