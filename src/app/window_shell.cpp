#include "app/window_shell.hpp"

#include "commands/dispatcher.hpp"
#include "desktop/assets.hpp"
#include "desktop/shell_commands.hpp"
#include "desktop/shell_plugins.hpp"
#include "desktop/updater.hpp"
#include "log/log.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

namespace quorel::app {

namespace {

const std::string kWindowShellTarget = log::target("app::window_shell");

std::string page_error(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

void invoke_from_page(const std::shared_ptr<const desktop::AppContext>& context,
                      const std::shared_ptr<PageCommandTarget>& target, std::string command, std::string args_json,
                      std::function<void(bool ok, std::string json)> reply) {
  std::optional<core::AppHandle> app;
  {
    std::lock_guard lk(target->mu);
    app = target->app;
  }
  if (!app) {
    reply(false, page_error("the application is still starting"));
    return;
  }
  // An object's text goes on as it is, read once by the command; anything else is looked at here.
  const auto first = args_json.find_first_not_of(" \t\r\n");
  const bool object_text = first != std::string::npos && args_json[first] == '{';
  if (!object_text) {
    nlohmann::json parsed = nlohmann::json::parse(args_json, nullptr, false);
    if (!parsed.is_discarded() && !parsed.is_null()) {
      reply(false, page_error("`args` must be a JSON object"));
      return;
    }
    args_json = "{}";
  }
  if (desktop::is_shell_command(command)) {
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded()) args = nlohmann::json::object();
    if (!app->shell) {
      reply(false, page_error("not supported: " + command));
      return;
    }
    // The shell's own commands may wait on the window's loop (a dialog), so they never run on it.
    runtime::blocking_pool().post([shell = app->shell, context, command = std::move(command), args = std::move(args),
                                   reply = std::move(reply)] {
      auto answer = desktop::invoke_shell_command(*shell, *context, command, args, desktop::ShellCaller{"main", true});
      if (!answer) {
        reply(false, page_error(answer.error()));
      } else {
        reply(true, std::move(*answer));
      }
    });
    return;
  }
  // Synchronous commands run where they are invoked: on the runtime, never on the window's loop.
  boost::asio::post(app->executor, [app = *app, command = std::move(command), args = std::move(args_json),
                                    reply = std::move(reply)]() mutable {
    commands::invoke_command(app, commands::Invocation(std::move(command), std::move(args),
                                                       [reply = std::move(reply)](commands::CommandReply r) {
                                                         if (r) {
                                                           reply(true, std::move(*r));
                                                         } else {
                                                           reply(false, r.error().value().dump(
                                                                            -1, ' ', false,
                                                                            nlohmann::json::error_handler_t::replace));
                                                         }
                                                       }));
  });
}

std::expected<std::shared_ptr<platform::Shell>, std::string> make_window_shell(
    std::shared_ptr<const desktop::AppContext> context, std::shared_ptr<PageCommandTarget> target) {
  platform::GtkShellOptions o;
#ifndef NDEBUG
  // A development build may show the UI's development server instead of the built-in pages.
  if (auto dev = platform::env("QUOREL_UI_DEV"); dev && *dev == "1" && !context->dev_url.empty()) {
    o.start_url = context->dev_url;
    o.app_origin = platform::url_origin(context->dev_url);
    log::info(kWindowShellTarget, "the window shows the development server", {{"url", context->dev_url}});
  }
#endif
  o.resource = [context](std::string_view path) -> std::optional<platform::PageResource> {
    auto found = desktop::resolve_asset_path(context->assets, path);
    if (!found) return std::nullopt;
    return platform::PageResource{std::move(found->body), found->content_type, found->content_security_policy};
  };
  o.invoke = [context, target](std::string command, std::string args_json, platform::PageReply reply) {
    invoke_from_page(context, target, std::move(command), std::move(args_json), std::move(reply));
  };
  o.open_external = [](const std::string& url) { return desktop::open_external_url(url); };
  o.icon_width = context->default_window_icon.width;
  o.icon_height = context->default_window_icon.height;
  o.icon_rgba = context->default_window_icon.rgba;
  o.app_name = context->product_name.empty() ? "Quorel" : context->product_name;
  o.update_feed = desktop::updater_config_from_env().has_value();
  return platform::make_gtk_shell(std::move(o));
}

}  // namespace quorel::app
