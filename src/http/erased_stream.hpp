// A plain or TLS connection behind one type, for Beast's WebSocket and HTTP operations: over it they
// are compiled once for every transport, not once for each. Each transport's own reads, writes and
// teardown are compiled once too, with the buffers passed as a list and the handler erased; what
// reaches the transport (the same buffers, the same teardown) is what Beast asked for.
//
// The teardowns of the streams it is made of must be visible where it is made (for a TLS stream,
// boost/beast/websocket/ssl.hpp or boost/beast/ssl.hpp).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::http {

class ErasedStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using error_code = boost::beast::error_code;
  // The handler erased, with the executor it had bound again: the transports post their
  // completions with blocking.never, which an erased handler's own executor type cannot take.
  using IoHandler =
      boost::asio::executor_binder<boost::asio::any_completion_handler<void(error_code, std::size_t)>, executor_type>;
  using DoneHandler = boost::asio::executor_binder<boost::asio::any_completion_handler<void(error_code)>, executor_type>;

  struct Transport {
    virtual ~Transport() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler handler) = 0;
    virtual void write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler handler) = 0;
    virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    virtual boost::beast::tcp_stream& tcp() = 0;
  };

  template <class Stream>
  struct Of final : Transport {
    explicit Of(Stream&& s) : stream(std::move(s)) {}
    Stream stream;
    executor_type get_executor() override { return stream.get_executor(); }
    void read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler handler) override {
      stream.async_read_some(std::move(buffers), std::move(handler));
    }
    void write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler handler) override {
      stream.async_write_some(std::move(buffers), std::move(handler));
    }
    void teardown(boost::beast::role_type role, DoneHandler handler) override {
      using boost::beast::websocket::async_teardown;
      async_teardown(role, stream, std::move(handler));
    }
    boost::beast::tcp_stream& tcp() override { return boost::beast::get_lowest_layer(stream); }
  };

  template <class Stream>
    requires(!std::same_as<std::remove_cvref_t<Stream>, ErasedStream> && !std::is_reference_v<Stream>)
  explicit ErasedStream(Stream&& s) : t_(std::make_unique<Of<Stream>>(std::move(s))) {}

  executor_type get_executor() { return t_->get_executor(); }
  // The TCP layer under everything: its socket, its deadline.
  boost::beast::tcp_stream& tcp() { return t_->tcp(); }

  // An explicit result type: Beast's stream traits test these with stand-in arguments.
  template <class Token>
  using Result = typename boost::asio::async_result<std::decay_t<Token>, void(error_code, std::size_t)>::return_type;

  template <class Buffers, class Token>
  Result<Token> async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [t = t_.get()](auto handler, std::vector<boost::asio::mutable_buffer> list) {
          t->read_some(std::move(list), erase<IoHandler>(std::move(handler), t->get_executor()));
        },
        token,
        std::vector<boost::asio::mutable_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                                 boost::asio::buffer_sequence_end(buffers)));
  }

  template <class Buffers, class Token>
  Result<Token> async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [t = t_.get()](auto handler, std::vector<boost::asio::const_buffer> list) {
          t->write_some(std::move(list), erase<IoHandler>(std::move(handler), t->get_executor()));
        },
        token,
        std::vector<boost::asio::const_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                               boost::asio::buffer_sequence_end(buffers)));
  }

  // Beast's customisation points, found by argument-dependent lookup.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, ErasedStream& s, Handler&& handler) {
    s.t_->teardown(role, erase<DoneHandler>(std::forward<Handler>(handler), s.t_->get_executor()));
  }
  friend void beast_close_socket(ErasedStream& s) { boost::beast::close_socket(s.t_->tcp()); }

 private:
  template <class Erased, class Handler>
  static Erased erase(Handler&& handler, const executor_type& fallback) {
    executor_type ex = boost::asio::get_associated_executor(handler, fallback);
    return Erased(boost::asio::executor_arg, ex, typename Erased::target_type(std::forward<Handler>(handler)));
  }

  std::unique_ptr<Transport> t_;
};

}  // namespace quorel::http
