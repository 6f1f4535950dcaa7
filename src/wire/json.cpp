#include "wire/json.hpp"

#include <cctype>

namespace quorel::wire {

std::string parsed_text(const nlohmann::json& value) {
  Writer w(Style::direct);
  write_value(w, value);
  return w.take();
}

nlohmann::json to_generic_text(const std::string& direct_text) {
  // Our own writer's text is always well-formed; the parse only re-keys the objects.
  return nlohmann::json::parse(direct_text, nullptr, false);
}

WebRefusal web_refusal(const ReadError& error) {
  if (error.syntax) return {400, "Failed to parse the request body as JSON: " + error.detail()};
  return {422, "Failed to deserialize the JSON body into the target type: " + error.detail()};
}

WebRefusal unsupported_media_type() { return {415, std::string(kUnsupportedMediaType)}; }

WebRefusal buffer_failure(bool too_large, std::string_view detail) {
  return {too_large ? 413u : 400u, std::string(kBufferPrefix) + std::string(detail)};
}

bool is_json_content_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view mt = ct.substr(0, semi);
  while (!mt.empty() && std::isspace(static_cast<unsigned char>(mt.front()))) mt.remove_prefix(1);
  while (!mt.empty() && std::isspace(static_cast<unsigned char>(mt.back()))) mt.remove_suffix(1);
  std::string lower;
  for (char c : mt) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto slash = lower.find('/');
  if (slash == std::string::npos) return false;
  std::string_view type = std::string_view(lower).substr(0, slash);
  std::string_view sub = std::string_view(lower).substr(slash + 1);
  if (type != "application" || sub.empty()) return false;
  if (sub == "json") return true;
  return sub.size() > 5 && sub.substr(sub.size() - 5) == "+json";
}

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

std::string CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

}  // namespace quorel::wire
