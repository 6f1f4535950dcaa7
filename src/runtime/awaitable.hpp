// The coroutine type of the runtime, named without Asio's definitions: a header that only declares
// coroutines (or takes an executor by value or reference) includes this one, so the units that
// include it do not parse Asio's executor and coroutine machinery (about 1.3 CPU-seconds a unit).
// A unit that defines, calls or awaits a coroutine needs the whole type: it includes
// <boost/asio/awaitable.hpp> (the precompiled header of the core and the tests has it).
//
//   #include "runtime/awaitable.hpp"
//   runtime::awaitable<int> count_rows(std::shared_ptr<db::Pool> pool);       // declaration: enough
//   void start(const boost::asio::any_io_executor& ex);                       // declaration: enough
#pragma once

#include <boost/asio/detail/config.hpp>

#if defined(BOOST_ASIO_USE_TS_EXECUTOR_AS_DEFAULT)
#error "runtime/awaitable.hpp declares boost::asio::any_io_executor as a class"
#endif

namespace boost::asio {
// Declared again here without their definitions; Asio's own headers give the definitions (and
// the default executor of awaitable, which is why the alias below names it).
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace quorel::runtime {

template <class T = void>
using awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace quorel::runtime
