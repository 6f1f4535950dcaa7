#include "wire/json.hpp"

#include "wire/describe.hpp"

#include <cctype>
#include <vector>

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

std::string command_arg_invalid(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string command_arg_missing(std::string_view command, std::string_view key) {
  return command_arg_invalid(command, key,
                             "command " + std::string(command) + " missing required key " + std::string(key));
}

namespace {

struct FieldState {
  enum { absent, read, failed } state = absent;
  std::string message;
  bool refusal = false;  // the value refused by its own reader (Failure::refusal)
};

bool holds_objects(const TypeDesc& t) {
  switch (t.kind) {
    case TypeDesc::Kind::optional:
    case TypeDesc::Kind::array:
      return holds_objects(t.element());
    case TypeDesc::Kind::record:
    case TypeDesc::Kind::map:
    case TypeDesc::Kind::json:
    case TypeDesc::Kind::opaque:
      return true;
    default:
      return false;
  }
}

// One pass over the object's keys; a field's failure is kept and the walk goes on, so that the
// refusal is the one of the first field in the record's order, whatever the keys' order.
void read_command_fields(Reader& r, const RecordInfo& info, const std::vector<std::string>& keys, void* record,
                         std::vector<FieldState>& states) {
  if (r.peek_class() != '{') return;
  r.object_begin(info.expected);
  std::string key;
  for (bool first = true; r.object_next_key(first, key); first = false) {
    r.object_colon();
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    if (i == keys.size()) {
      r.skip_value();
      continue;
    }
    const FieldInfo& field = info.fields[i];
    if (!field.type || holds_objects(field.type())) {
      // An object inside an argument is read as the bridge's parsed value always was: its keys in
      // byte order, a repeated key counting once. Its refusal then names the same key.
      nlohmann::json value;
      r.read_json(value);
      if (auto failed = read_into(parsed_text(value), ReadMode::parsed, record, field.read))
        states[i] = {FieldState::failed, std::move(failed->message), failed->refusal};
      else
        states[i] = {FieldState::read, {}};
      continue;
    }
    const auto mark = r.mark();
    try {
      field.read(r, record);
      states[i] = {FieldState::read, {}};
    } catch (Failure& f) {
      if (f.syntax) throw;
      states[i] = {FieldState::failed, std::move(f.message), f.refusal};
      r.reset(mark);
      r.skip_value();
    }
  }
  r.expect_end();
}

}  // namespace

std::optional<std::string> read_command_record(std::string_view command, std::string_view args,
                                               const RecordInfo& info, void* record, bool& not_json) {
  std::vector<std::string> keys;
  keys.reserve(info.fields.size());
  for (const auto& f : info.fields) keys.push_back(camel_case(f.name));
  std::vector<FieldState> states(info.fields.size());
  try {
    Reader r(args, Source::parsed);
    read_command_fields(r, info, keys, record, states);
  } catch (Failure&) {
    // Not JSON: the caller reads no arguments at all, as the bridge has always taken such a text.
    not_json = true;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    // A value its reader refuses is answered in the reader's words alone, as the commands that
    // judged their own dates always answered them.
    if (states[i].state == FieldState::failed && states[i].refusal) return states[i].message;
    if (states[i].state == FieldState::failed) return command_arg_invalid(command, keys[i], states[i].message);
    if (states[i].state == FieldState::absent && !(f.flags & (kOptional | kDefault)))
      return command_arg_missing(command, keys[i]);
  }
  return std::nullopt;
}

}  // namespace quorel::wire
