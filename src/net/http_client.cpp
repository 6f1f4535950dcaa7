#include "net/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <stdexcept>

namespace quorel::net {

namespace {

struct GlobalInit {
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
};

CURLcode ensure_global_init() {
  static GlobalInit init;
  return init.rc;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

HttpErrorKind classify(CURLcode c) {
  switch (c) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::invalid_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::resolve;
    case CURLE_COULDNT_CONNECT: return HttpErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return HttpErrorKind::tls;
    case CURLE_SEND_ERROR: return HttpErrorKind::send;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return HttpErrorKind::receive;
    default: return HttpErrorKind::other;
  }
}

struct HeaderSink {
  Headers headers;
  bool status_seen = false;
  std::string* body = nullptr;  // none when the body is not kept
  std::size_t max_body = 0;
  std::size_t received = 0;  // the body's bytes so far
  bool too_large = false;
};

struct BodySink {
  std::string* body = nullptr;
  const std::function<void(std::string_view)>* progress = nullptr;
  const std::function<void(std::string_view, const Headers&)>* piece = nullptr;
  HeaderSink* header_sink = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  auto* hs = sink->header_sink;
  if (hs->max_body != 0 && hs->received + size * n > hs->max_body) {
    hs->too_large = true;
    return 0;  // ends the transfer
  }
  hs->received += size * n;
  if (sink->piece && *sink->piece) (*sink->piece)(std::string_view(data, size * n), hs->headers);
  if (!sink->body) return size * n;
  sink->body->append(data, size * n);
  if (sink->progress && *sink->progress) (*sink->progress)(*sink->body);
  return size * n;
}

// Room for the announced body at once: growing a large body step by step costs more than its
// transfer over a fast link. A length beyond the cap is only a hint the server cannot make us keep.
void reserve_announced_body(std::string* body, std::string_view length) {
  constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;
  std::size_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > kMaxReserve) return;
  }
  if (body && n > body->capacity()) body->reserve(n);
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  auto* headers = &sink->headers;
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    sink->status_seen = true;
    headers->clear();  // a new response (after 100-continue or a redirect)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    if (iequals(name, "content-length")) {
      if (sink->max_body != 0) {
        std::size_t announced = 0;
        bool digits = !value.empty();
        for (char c : value) {
          if (c < '0' || c > '9') { digits = false; break; }
          announced = announced > (SIZE_MAX - 9) / 10 ? SIZE_MAX : announced * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits && announced > sink->max_body) {
          sink->too_large = true;
          return 0;  // refused before any of the body is read
        }
      }
      reserve_announced_body(sink->body, value);
    }
    headers->emplace_back(std::string(name), std::string(value));
  }
  return size * n;
}

curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void open_sockets_closed_on_exec(void* curl_handle) {
  curl_easy_setopt(static_cast<CURL*>(curl_handle), CURLOPT_OPENSOCKETFUNCTION, &open_socket_closed_on_exec);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  std::once_flag prepared;
  CURLSH* share = nullptr;
  std::string failure;  // why libcurl could not be set up; empty once it was
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // libcurl and the client's shared state are set up by the first request, not by the client's
  // creation: the start creates clients that a quiet installation never uses, and libcurl (with
  // the dozens of libraries it brings) is loaded only when something is fetched. Answers why it
  // failed, or nothing.
  const std::string* prepare() {
    std::call_once(prepared, [this] {
      if (auto rc = ensure_global_init(); rc != CURLE_OK) {
        failure = std::string("curl_global_init failed: ") + curl_easy_strerror(rc);
        return;
      }
      share = curl_share_init();
      if (!share) {
        failure = "curl_share_init failed";
        return;
      }
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      if (options.cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    });
    return failure.empty() ? nullptr : &failure;
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpClient::~HttpClient() {
  if (impl_ && impl_->share) curl_share_cleanup(impl_->share);
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& req) const {
  if (const std::string* failed = impl_->prepare()) return std::unexpected(HttpError{HttpErrorKind::other, *failed});
  // Only an absolute URL: libcurl would otherwise guess a scheme for "host/path".
  {
    CURLU* u = curl_url();
    if (!u) return std::unexpected(HttpError{HttpErrorKind::other, "curl_url failed"});
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0);
    curl_url_cleanup(u);
    if (uc != CURLUE_OK)
      return std::unexpected(HttpError{HttpErrorKind::invalid_url, std::string("invalid URL: ") + curl_url_strerror(uc)});
  }
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(HttpError{HttpErrorKind::other, "curl_easy_init failed"});
  HttpResponse resp;
  HeaderSink header_sink;
  header_sink.body = req.keep_body ? &resp.body : nullptr;
  header_sink.max_body = req.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for small bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");

  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  open_sockets_closed_on_exec(h);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  const auto timeout = req.timeout.value_or(impl_->options.timeout);
  const auto connect_timeout = req.connect_timeout.value_or(impl_->options.connect_timeout);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, req.accept_compressed ? "" : nullptr);
  if (req.receive_buffer != 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(req.receive_buffer));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  BodySink body_sink{req.keep_body ? &resp.body : nullptr, &req.on_body_progress, &req.on_piece, &header_sink};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_sink);
  if (impl_->options.cookies) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  if (impl_->options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, impl_->options.ca_file->c_str());
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }

  CURLcode rc = curl_easy_perform(h);
  std::expected<HttpResponse, HttpError> out;
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (header_sink.too_large) {
      out = std::unexpected(HttpError{HttpErrorKind::too_large,
                                      "the reply is larger than " + std::to_string(req.max_body) + " bytes",
                                      header_sink.status_seen});
    } else {
      out = std::unexpected(HttpError{classify(rc), msg, header_sink.status_seen});
    }
  } else {
    resp.headers = std::move(header_sink.headers);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.effective_url = eff;
    out = std::move(resp);
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);
  return out;
}

std::vector<std::string> HttpClient::cookie_lines() const {
  std::vector<std::string> out;
  if (!impl_->options.cookies || impl_->prepare()) return out;
  CURL* h = curl_easy_init();
  if (!h) return out;
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_slist* list = nullptr;
  curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list);
  for (auto* p = list; p; p = p->next) out.emplace_back(p->data);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return out;
}

void HttpClient::add_cookie_line(const std::string& line) const {
  if (!impl_->options.cookies || impl_->prepare()) return;
  CURL* h = curl_easy_init();
  if (!h) return;
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(h);
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace quorel::net
