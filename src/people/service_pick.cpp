#include "people/service_pick.hpp"

#include "util/utf8.hpp"
#include "wire/json.hpp"

namespace quorel::people {

namespace {

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    util::decode_utf8(s, i);
    ++n;
  }
  return n;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> normalize_note(const std::optional<std::string>& note) {
  if (!note) return std::optional<std::string>{};
  auto trimmed = util::trim_white_space(*note);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (scalar_count(trimmed) > kMaxNoteChars) return std::unexpected(std::string("invalid_note"));
  return std::optional<std::string>(std::string(trimmed));
}

std::expected<std::optional<std::string>, std::string> normalize_service_note(const std::optional<std::string>& note) {
  return normalize_note(note);
}

std::expected<NormalizedReturn, std::string> normalize_return(bool has_pickup, std::optional<std::int64_t> pickup_id,
                                                              ReturnServiceMode mode,
                                                              std::optional<std::int64_t> return_service_id,
                                                              const std::optional<std::string>& return_note) {
  NormalizedReturn out;
  if (!has_pickup) return out;
  switch (mode) {
    case ReturnServiceMode::none:
      out.mode = ReturnServiceMode::none;
      return out;
    case ReturnServiceMode::same: {
      auto note = normalize_note(return_note);
      if (!note) return std::unexpected(note.error());
      out.return_note = std::move(*note);
      return out;
    }
    case ReturnServiceMode::other: {
      if (!return_service_id) return std::unexpected(std::string("service_not_found"));
      auto note = normalize_note(return_note);
      if (!note) return std::unexpected(note.error());
      out.return_note = std::move(*note);
      if (return_service_id == pickup_id) return out;  // back with the pickup service: same
      out.mode = ReturnServiceMode::other;
      out.return_service_id = return_service_id;
      return out;
    }
  }
  return out;
}

std::expected<StudentServicePick, std::string> normalize_service_pick(const StudentServicePick& pick) {
  StudentServicePick out;
  if (!pick.service_id) return out;
  out.service_id = pick.service_id;
  auto note = normalize_service_note(pick.note);
  if (!note) return std::unexpected(note.error());
  out.note = std::move(*note);
  auto ret = normalize_return(true, pick.service_id, pick.return_service_mode, pick.return_service_id, pick.return_note);
  if (!ret) return std::unexpected(ret.error());
  out.return_service_mode = ret->mode;
  out.return_service_id = ret->return_service_id;
  out.return_note = std::move(ret->return_note);
  return out;
}

nlohmann::json student_service_pick_to_value(const StudentServicePick& pick) { return wire::to_generic(pick); }

}  // namespace quorel::people
