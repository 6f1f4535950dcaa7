#include "wire/given_instant.hpp"

namespace quorel::wire {

GivenInstant::GivenInstant(std::string text) : text_(std::move(text)) {
  value_ = util::StoredInstant::read(text_, &reason_);
  if (value_) reason_.clear();
}

void read_value(Reader& r, GivenInstant& v) {
  std::string scratch;
  v = GivenInstant(std::string(r.read_string_view(scratch)));
}
void write_value(Writer& w, const GivenInstant& v) { w.string(v.text()); }

}  // namespace quorel::wire
