#include "platform/gtk_shell.hpp"

#include "log/log.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <pthread.h>

namespace quorel::platform {

namespace {

const std::string kGtkTarget = log::target("platform::gtk_shell");

// The page side of the command bridge, installed before any script of the page runs and outside
// its content policy. `__TOKEN__` is replaced by the window's random token (hex digits only):
// the native side takes a call only with it, so a subframe that reaches the message handler
// directly is refused. `__UPDATE_FEED__` is "true" or "false": whether this copy checks for
// updates (`GtkShellOptions::update_feed`), so that the page never asks a check that can only fail.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__QUOREL_IPC__) return;
  const token = '__TOKEN__';
  const handlers = new Map();
  const post = (message) => window.webkit.messageHandlers.quorel.postMessage(message);
  Object.defineProperty(window, '__QUOREL_IPC_DELIVER__', {
    value: (event, payload) => {
      let data = null;
      try { data = JSON.parse(payload); } catch (e) { data = null; }
      for (const h of Array.from(handlers.get(event) ?? [])) {
        try { h(data); } catch (e) { console.error(e); }
      }
    },
  });
  const ipc = {
    updateFeed: __UPDATE_FEED__,
    async invoke(command, args) {
      const reply = await post({ token, command: String(command), args: JSON.stringify(args ?? {}) });
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.ok;
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event)?.delete(handler);
    },
  };
  Object.defineProperty(window, '__QUOREL_IPC__', { value: Object.freeze(ipc) });
})();)JS";

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string reply_text(bool ok, const std::string& json) {
  // The JSON texts are the program's own; they are joined, not parsed again.
  return std::string(ok ? R"({"ok":)" : R"({"error":)") + (json.empty() ? "null" : json) + "}";
}

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

GdkPixbuf* icon_pixbuf(const GtkShellOptions& o) {
  if (o.icon_width == 0 || o.icon_height == 0 ||
      o.icon_rgba.size() != static_cast<std::size_t>(o.icon_width) * o.icon_height * 4) {
    return nullptr;
  }
  auto* copy = static_cast<guint8*>(g_memdup2(o.icon_rgba.data(), o.icon_rgba.size()));
  return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(o.icon_width),
                                  static_cast<int>(o.icon_height), static_cast<int>(o.icon_width * 4),
                                  [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

class GtkShell;

class GtkWebview final : public Webview {
 public:
  GtkWebview(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> reload() override;

 private:
  GtkShell* shell_;
  std::string label_;
};

class GtkMainWindow final : public Window, public std::enable_shared_from_this<GtkMainWindow> {
 public:
  GtkMainWindow(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~GtkMainWindow() override;

  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() const override;
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> destroy() override;
  std::expected<void, std::string> on_process_failed(ProcessFailedHandler handler) override;

  // On the loop thread.
  void create(const WindowOptions& options);
  void deliver(const std::string& event, const std::string& payload);
  void reload_page();
  void set_background(std::optional<Rgba> color);
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  bool alive() const { return window_ != nullptr; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroyed(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_responsive(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void process_failed(std::uint32_t kind);

  GtkShell* shell_;
  std::string label_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> minimized_{false};
  std::atomic<bool> destroyed_{false};
  std::vector<ProcessFailedHandler> failed_handlers_;
  std::shared_ptr<GtkWebview> webview_;
};

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  explicit GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

  const GtkShellOptions& options() const { return options_; }

  // Runs `f` on the loop thread and answers its result; from the loop thread itself at once.
  template <class F>
  auto on_loop(F f) -> std::expected<typename std::invoke_result_t<F&>::value_type, std::string> {
    using R = std::invoke_result_t<F&>;
    if (g_main_context_is_owner(g_main_context_default())) return f();
    struct Call {
      F fn;
      std::promise<R> done;
    };
    auto* call = new Call{std::move(f), {}};
    auto result = call->done.get_future();
    {
      std::lock_guard lk(mu_);
      if (ended_ || !running_) {
        delete call;
        return std::unexpected(std::string("the window loop is not running"));
      }
      g_main_context_invoke_full(
          g_main_context_default(), G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->done.set_value(c->fn());
            return G_SOURCE_REMOVE;
          },
          call, [](gpointer p) { delete static_cast<Call*>(p); });
    }
    return result.get();
  }

  // Queues `f` on the loop thread without waiting; dropped once the loop has ended.
  void post(std::function<void()> f) {
    if (g_main_context_is_owner(g_main_context_default())) {
      f();
      return;
    }
    std::lock_guard lk(mu_);
    if (ended_ || !running_) return;
    auto* call = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void register_facility(Facility f, std::string) override {
    if (f == Facility::single_instance) single_instance_ = true;
  }
  void register_hook(Hook) override {}
  void set_window_event_handler(WindowEventHandler handler) override { on_window_event_ = std::move(handler); }
  void set_page_load_handler(PageLoadHandler handler) override { on_page_load_ = std::move(handler); }
  void set_second_instance_handler(SecondInstanceHandler handler) override {
    std::lock_guard lk(mu_);
    on_second_ = std::move(handler);
  }

  void emit(std::string_view event, std::string payload_json) override {
    std::vector<EmitListener> listeners;
    {
      std::lock_guard lk(mu_);
      listeners = listeners_;
    }
    post([self = shared_from_this(), e = std::string(event), p = payload_json] {
      for (auto& [label, w] : self->windows_snapshot()) w->deliver(e, p);
    });
    for (const auto& l : listeners) l(event, payload_json);
  }
  void add_emit_listener(EmitListener listener) override {
    std::lock_guard lk(mu_);
    listeners_.push_back(std::move(listener));
  }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::map<std::string, std::shared_ptr<GtkMainWindow>> windows_snapshot() {
    std::lock_guard lk(mu_);
    return windows_;
  }
  void forget(const std::string& label, const GtkMainWindow* w) {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.get() == w) windows_.erase(it);
  }

  std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowOptions& options) override {
    return on_loop([this, options]() -> std::expected<std::shared_ptr<Window>, std::string> {
      {
        std::lock_guard lk(mu_);
        if (windows_.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
      }
      auto w = std::make_shared<GtkMainWindow>(this, options.label);
      w->create(options);
      std::lock_guard lk(mu_);
      windows_[options.label] = w;
      return std::shared_ptr<Window>(w);
    });
  }

  std::expected<void, std::string> build_tray(TrayOptions options) override;

  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override;

  void exit(int code) override {
    std::lock_guard lk(mu_);
    if (exit_requested_) return;
    exit_requested_ = true;
    code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  }
  void restart() override {
    auto error = reexec(restart_plan(process_args()));
    log::error(kGtkTarget, "restart failed", {{"error", error}});
  }
  std::expected<void, std::string> enable_autostart() override { return write_autostart_entry(); }
  std::expected<bool, std::string> autostart_enabled() override { return autostart_entry_exists(); }
  std::expected<void, std::string> disable_autostart() override { return remove_autostart_entry(); }

  std::expected<std::optional<std::string>, std::string> save_dialog(const SaveDialogOptions& options) override;
  std::expected<bool, std::string> notification_permission_granted() override;
  std::expected<std::string, std::string> request_notification_permission() override;
  std::expected<void, std::string> show_notification(const Notification& n) override;
  std::expected<std::vector<Notification>, std::string> active_notifications() override {
    std::lock_guard lk(mu_);
    std::vector<Notification> out;
    for (const auto& [id, n] : notifications_) out.push_back(n);
    return out;
  }
  std::expected<void, std::string> set_window_background_color(std::string_view label,
                                                               std::optional<Rgba> color) override {
    auto w = windows_snapshot();
    auto it = w.find(std::string(label));
    if (it == w.end()) return std::unexpected("no window labelled " + std::string(label));
    return on_loop([win = it->second, color]() -> std::expected<void, std::string> {
      if (!win->alive()) return std::unexpected(std::string("window destroyed"));
      win->set_background(color);
      return {};
    });
  }

  void window_event(GtkMainWindow& w, WindowEvent& ev) {
    if (on_window_event_) on_window_event_(*this, w, ev);
  }
  void page_load(const PageLoadEvent& ev) {
    if (on_page_load_) on_page_load_(*this, ev);
  }
  WebKitWebContext* web_context(const std::optional<std::string>& data_dir);
  void notification_closed(NotifyNotification* n) {
    std::lock_guard lk(mu_);
    notifications_.erase(n);
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_tray_item(GtkMenuItem* item, gpointer self);
  void tray_item(const std::string& id) {
    if (tray_ && tray_->on_menu) tray_->on_menu(*this, id);
  }

  GtkShellOptions options_;
  std::mutex mu_;
  bool running_ = false;
  bool ended_ = false;
  bool exit_requested_ = false;
  int code_ = 0;
  GMainLoop* loop_ = nullptr;
  bool single_instance_ = false;
  WindowEventHandler on_window_event_;
  PageLoadHandler on_page_load_;
  SecondInstanceHandler on_second_;
  std::vector<EmitListener> listeners_;
  std::map<std::string, std::shared_ptr<GtkMainWindow>> windows_;
  std::optional<TrayOptions> tray_;
  AppIndicator* indicator_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool notify_ready_ = false;
  std::map<NotifyNotification*, Notification> notifications_;
};

// ---- the webview ----

std::expected<void, std::string> GtkWebview::reload() {
  auto w = shell_->get_window(label_);
  if (!w) return std::unexpected("no window labelled " + label_);
  auto* win = static_cast<GtkMainWindow*>(w.get());
  return shell_->on_loop([w, win]() -> std::expected<void, std::string> {
    if (!win->alive()) return std::unexpected(std::string("window destroyed"));
    win->reload_page();
    return {};
  });
}

// ---- the window ----

GtkMainWindow::~GtkMainWindow() = default;

WebKitWebContext* GtkShell::web_context(const std::optional<std::string>& data_dir) {
  if (context_) return context_;
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir && !data_dir->empty()) {
    auto cache = std::filesystem::path(*data_dir) / "cache";
    data = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  return context_;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageResource> found;
  // Only the application's own host is served; the path is the file's key.
  if (url_within_origin(uri, shell->options_.app_origin) && shell->options_.resource) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    found = shell->options_.resource(path && *path ? path : "/");
  }
  bool missing = !found;
  if (missing) found = PageResource{"not found", "text/plain; charset=utf-8", std::nullopt};
  auto* bytes = g_bytes_new(found->body.data(), found->body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(found->body.size()));
  webkit_uri_scheme_response_set_status(response, missing ? 404 : 200, missing ? "Not Found" : "OK");
  webkit_uri_scheme_response_set_content_type(response, found->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", found->content_type.c_str());
  if (found->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", found->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkMainWindow::create(const WindowOptions& o) {
  const auto& so = shell_->options();
  token_ = random_hex(32);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(o.width > 0 ? o.width : 800),
                              static_cast<int>(o.height > 0 ? o.height : 600));
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(o.min_width);
    g.min_height = static_cast<int>(o.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), o.resizable);
  if (auto* icon = icon_pixbuf(so)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }

  auto* manager = webkit_user_content_manager_new();
  std::string script(kBridgeScript);
  script.replace(script.find("__TOKEN__"), 9, token_);
  constexpr std::string_view feed_mark = "__UPDATE_FEED__";
  script.replace(script.find(feed_mark), feed_mark.size(), so.update_feed ? "true" : "false");
  auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(manager, "script-message-with-reply-received::quorel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quorel", nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_->web_context(o.data_directory),
                                       "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  webview_ = std::make_shared<GtkWebview>(shell_, label_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, o.url.empty() ? so.start_url.c_str() : o.url.c_str());
  if (o.visible) gtk_widget_show(window_);
}

std::expected<bool, std::string> GtkMainWindow::is_visible() const {
  auto self = const_cast<GtkMainWindow*>(this);
  return shell_->on_loop([self]() -> std::expected<bool, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    return gtk_widget_get_visible(self->window_) != FALSE;
  });
}

std::expected<bool, std::string> GtkMainWindow::is_minimized() const {
  if (destroyed_) return std::unexpected(std::string("window destroyed"));
  return minimized_.load();
}

std::expected<void, std::string> GtkMainWindow::show() {
  return shell_->on_loop([self = shared_from_this()]() -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    gtk_widget_show(self->window_);
    return {};
  });
}

std::expected<void, std::string> GtkMainWindow::hide() {
  return shell_->on_loop([self = shared_from_this()]() -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    gtk_widget_hide(self->window_);
    return {};
  });
}

std::expected<void, std::string> GtkMainWindow::unminimize() {
  return shell_->on_loop([self = shared_from_this()]() -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    self->minimized_ = false;
    return {};
  });
}

std::expected<void, std::string> GtkMainWindow::set_focus() {
  return shell_->on_loop([self = shared_from_this()]() -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    gtk_window_present(GTK_WINDOW(self->window_));
    return {};
  });
}

std::expected<void, std::string> GtkMainWindow::destroy() {
  return shell_->on_loop([self = shared_from_this()]() -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    gtk_widget_destroy(self->window_);  // "destroy" forgets it
    return {};
  });
}

std::expected<void, std::string> GtkMainWindow::on_process_failed(ProcessFailedHandler handler) {
  return shell_->on_loop([self = shared_from_this(), h = std::move(handler)]() mutable -> std::expected<void, std::string> {
    if (!self->window_) return std::unexpected(std::string("window destroyed"));
    self->failed_handlers_.push_back(std::move(h));
    return {};
  });
}

void GtkMainWindow::deliver(const std::string& event, const std::string& payload) {
  if (!view_) return;
  // Both texts travel as arguments of the call, never as script source.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.empty() ? "null" : payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, "const d = window.__QUOREL_IPC_DELIVER__; if (d) d(event, payload);", -1, g_variant_builder_end(&b),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkMainWindow::reload_page() {
  if (view_) webkit_web_view_reload(view_);
}

void GtkMainWindow::set_background(std::optional<Rgba> color) {
  GdkRGBA c{1, 1, 1, 1};
  if (color) c = GdkRGBA{color->r / 255.0, color->g / 255.0, color->b / 255.0, color->a / 255.0};
  if (view_) webkit_web_view_set_background_color(view_, &c);
  if (!window_) return;
  auto* provider = gtk_css_provider_new();
  std::string css = color ? fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", color->r, color->g,
                                        color->b, color->a / 255.0)
                          : std::string("window { }");
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  auto keep = self->shared_from_this();
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::close_requested;
  self->shell_->window_event(*self, ev);
  return ev.prevent_close ? TRUE : FALSE;
}

void GtkMainWindow::on_destroyed(GtkWidget*, gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  self->destroyed_ = true;
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->shell_->forget(self->label_, self);
}

gboolean GtkMainWindow::on_state(GtkWidget*, GdkEventWindowState* ev, gpointer p) {
  static_cast<GtkMainWindow*>(p)->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkMainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  self->deliver(std::string(kWindowFocusEvent), "null");
  return FALSE;
}

void GtkMainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent e;
  e.label = self->label_;
  e.phase = ev == WEBKIT_LOAD_STARTED ? PageLoadEvent::Phase::started : PageLoadEvent::Phase::finished;
  e.url = uri ? uri : "";
  self->shell_->page_load(e);
}

void GtkMainWindow::process_failed(std::uint32_t kind) {
  auto keep = shared_from_this();
  auto handlers = failed_handlers_;
  for (auto& h : handlers) h(kind, webview_);
}

void GtkMainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  log::warn(kGtkTarget, "web process terminated", {{"reason", std::to_string(static_cast<int>(reason))}});
  static_cast<GtkMainWindow*>(p)->process_failed(1);
}

void GtkMainWindow::on_responsive(GObject* obj, GParamSpec*, gpointer p) {
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(obj))) return;
  log::warn(kGtkTarget, "web process unresponsive");
  static_cast<GtkMainWindow*>(p)->process_failed(2);
}

gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                         gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  const auto& so = self->shell_->options();
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url_within_origin(uri, so.app_origin)) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  webkit_policy_decision_ignore(d);
  // A followed link (clicked by the user, or by the page's own script, which WebKit reports as
  // "other") or a new window asked for; redirects and form posts stay refused.
  auto kind = webkit_navigation_action_get_navigation_type(action);
  bool link = t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
              (kind == WEBKIT_NAVIGATION_TYPE_OTHER && !webkit_navigation_action_is_redirect(action));
  std::string lower = uri.substr(0, 8);
  for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  bool web = lower.starts_with("http://") || lower.starts_with("https://");
  if (link && web && so.open_external) {
    if (auto r = so.open_external(uri); !r) {
      log::warn(kGtkTarget, "could not open the link in the browser", {{"url", uri}, {"error", r.error()}});
    } else {
      log::info(kGtkTarget, "link opened in the browser", {{"url", uri}});
    }
    return TRUE;
  }
  log::warn(kGtkTarget, "navigation refused", {{"url", uri}, {"kind", std::to_string(static_cast<int>(kind))}});
  return TRUE;
}

GtkWidget* GtkMainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // new windows go to the browser through decide-policy
}

gboolean GtkMainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer p) {
  auto* self = static_cast<GtkMainWindow*>(p);
  auto text_of = [value](const char* name) -> std::optional<std::string> {
    if (!jsc_value_is_object(value)) return std::nullopt;
    JSCValue* v = jsc_value_object_get_property(value, name);
    std::optional<std::string> out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  };
  JSCContext* js = jsc_value_get_context(value);
#if defined(__SANITIZE_ADDRESS__)
  // Sanitized builds keep the engine's machine for the life of the process: its teardown releases
  // shared_ptr control blocks through the program's instrumented copy of the libstdc++ function,
  // whose type check cannot read the engine's types and reports an error that is none.
  static JSCVirtualMachine* const kept_machine =
      JSC_VIRTUAL_MACHINE(g_object_ref(jsc_context_get_virtual_machine(js)));
  (void)kept_machine;
#endif
  auto answer_now = [js, reply](const std::string& text) {
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  auto token = text_of("token");
  const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  bool main_frame = token && token->size() == self->token_.size() && !self->token_.empty() &&
                    CRYPTO_memcmp(token->data(), self->token_.data(), self->token_.size()) == 0;
  if (!main_frame || !page || !url_within_origin(page, self->shell_->options().app_origin)) {
    log::warn(kGtkTarget, "command call refused: not from the application's main frame",
              {{"page", page ? page : ""}});
    answer_now(reply_text(false, json_quote(kOriginNotAllowed)));
    return TRUE;
  }
  auto command = text_of("command");
  auto args = text_of("args");
  if (!command || !args) {
    answer_now(reply_text(false, json_quote("`command` must be a string")));
    return TRUE;
  }
  const auto& so = self->shell_->options();
  if (!so.invoke) {
    answer_now(reply_text(false, json_quote("not supported: " + *command)));
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  GtkShell* shell = self->shell_;
  auto once = std::make_shared<std::atomic<bool>>(false);
  so.invoke(*command, *args, [shell, js, reply, once](bool ok, std::string json) {
    if (once->exchange(true)) return;
    auto finish = [js, reply, text = reply_text(ok, json)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // A reply that comes after the loop ended is dropped with the page.
    shell->post(std::move(finish));
  });
  return TRUE;
}

// ---- the tray ----

void GtkShell::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorel-id"));
  if (id) static_cast<GtkShell*>(self)->tray_item(id);
}

std::expected<void, std::string> GtkShell::build_tray(TrayOptions options) {
  return on_loop([this, options = std::move(options)]() mutable -> std::expected<void, std::string> {
    if (indicator_) return std::unexpected(std::string("the tray exists"));
    // The icon is written once to a private folder of this user's runtime folder and named by its
    // full path: an indicator given a folder to search instead reads past the end of the search
    // path when no tray host answers and it falls back to a status icon.
    std::string icon = "application-x-executable";
    if (auto* pix = options.default_window_icon ? icon_pixbuf(options_) : nullptr) {
      if (auto rt = runtime_dir()) {
        auto folder = *rt / "quorel-tray";
        if (create_private_dir(folder)) {
          auto file = folder / "quorel-tray.png";
          GError* err = nullptr;
          if (gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr)) {
            icon = file.string();
          } else {
            log::warn(kGtkTarget, "tray icon not written", {{"error", err ? err->message : ""}});
            g_clear_error(&err);
          }
        }
      }
      g_object_unref(pix);
    }
    indicator_ = app_indicator_new(options.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, options.tooltip.c_str());
    auto* menu = gtk_menu_new();
    for (const auto& item : options.menu) {
      auto* mi = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(mi), "quorel-id", g_strdup(item.id.c_str()), g_free);
      gtk_widget_set_sensitive(mi, item.enabled);
      g_signal_connect(mi, "activate", G_CALLBACK(on_tray_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    tray_ = std::move(options);
    return {};
  });
}

// ---- dialogs and notifications ----

std::expected<std::optional<std::string>, std::string> GtkShell::save_dialog(const SaveDialogOptions& options) {
  // Tests answer the dialog through the environment, as with the headless shell.
  if (auto path = env("QUOREL_TEST_SAVE_PATH"); path && !path->empty()) return path;
  return on_loop([this, options]() -> std::expected<std::optional<std::string>, std::string> {
    GtkWindow* parent = nullptr;
    for (auto& [label, w] : windows_snapshot()) {
      if (w->alive()) parent = w->gtk_window();
    }
    auto* dialog = gtk_file_chooser_native_new("Kaydet", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.default_path && !options.default_path->empty()) {
      std::filesystem::path def(*options.default_path);
      if (def.has_parent_path() && def.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, def.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, def.filename().c_str());
    }
    for (const auto& f : options.filters) {
      auto* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = name;
        g_free(name);
      }
    }
    g_object_unref(dialog);
    return chosen;
  });
}

std::expected<bool, std::string> GtkShell::notification_permission_granted() {
  return on_loop([this]() -> std::expected<bool, std::string> {
    if (!notify_ready_) return false;
    // Granted when a notification server answers on the session bus.
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
    bool answers = notify_get_server_info(&name, &vendor, &version, &protocol);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocol);
    return answers;
  });
}

std::expected<std::string, std::string> GtkShell::request_notification_permission() {
  auto granted = notification_permission_granted();
  if (!granted) return std::unexpected(granted.error());
  return std::string(*granted ? "granted" : "denied");
}

std::expected<void, std::string> GtkShell::show_notification(const Notification& n) {
  return on_loop([this, n]() -> std::expected<void, std::string> {
    if (!notify_ready_) return std::unexpected(std::string("notifications unavailable"));
    auto* note = notify_notification_new(n.title.c_str(), n.body ? n.body->c_str() : nullptr, nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(note, &err)) {
      std::string e = err ? err->message : "unknown error";
      g_clear_error(&err);
      g_object_unref(note);
      return std::unexpected(e);
    }
    {
      std::lock_guard lk(mu_);
      notifications_[note] = n;
    }
    g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* nn, gpointer self) {
                       static_cast<GtkShell*>(self)->notification_closed(nn);
                       g_object_unref(nn);
                     }),
                     this);
    return {};
  });
}

// ---- the loop ----

std::expected<int, std::string> GtkShell::run(std::function<std::expected<void, std::string>()> setup) {
  std::unique_ptr<SingleInstance> instance;
  if (single_instance_) {
    auto claimed = claim_for_shell(*this, mu_, on_second_);
    if (!claimed) return 0;
    instance = std::move(*claimed);
  }

  auto* ctx = g_main_context_default();
  if (!g_main_context_acquire(ctx)) return std::unexpected(std::string("the main loop is owned by another thread"));
  {
    std::lock_guard lk(mu_);
    loop_ = g_main_loop_new(ctx, FALSE);
    running_ = true;
    if (exit_requested_) g_main_loop_quit(loop_);
  }
  auto stop = +[](gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint sigint = g_unix_signal_add(SIGINT, stop, this);
  guint sigterm = g_unix_signal_add(SIGTERM, stop, this);
  // run() blocked the stop signals for every thread; this one takes them now, through the loop.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  notify_ready_ = notify_init(options_.app_name.c_str());
  if (!notify_ready_) log::warn(kGtkTarget, "notifications unavailable");

  std::expected<void, std::string> set_up;
  if (setup) set_up = setup();
  if (set_up) {
    bool quit_early;
    {
      std::lock_guard lk(mu_);
      quit_early = exit_requested_;
    }
    if (!quit_early) g_main_loop_run(loop_);
  }

  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  {
    std::lock_guard lk(mu_);
    ended_ = true;
  }
  // Calls queued before the end still get their answer.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  for (auto& [label, w] : windows_snapshot()) {
    if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  }
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  if (notify_ready_) notify_uninit();
  g_main_context_release(ctx);
  if (!set_up) return std::unexpected(set_up.error());
  std::lock_guard lk(mu_);
  return code_;
}

}  // namespace

}  // namespace quorel::platform

// The module's entry points, looked up by name when the program loads it.
extern "C" __attribute__((visibility("default"))) const char* quorel_window_module_version() {
  return QUOREL_VERSION;
}

extern "C" __attribute__((visibility("default"))) void quorel_window_module_make_shell(
    quorel::platform::GtkShellOptions* options, quorel::platform::MadeShell* out) {
  using namespace quorel::platform;
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // The program name becomes the windows' class, which desktops match with the launcher entry.
    if (!g_get_prgname()) g_set_prgname("quorel");
    ok = gtk_init_check(nullptr, nullptr);
  });
  if (!ok) {
    *out = std::unexpected(std::string("cannot open the display"));
    return;
  }
  *out = std::make_shared<GtkShell>(std::move(*options));
}
