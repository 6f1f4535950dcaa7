// The wire forms of dates and instants: apart from reader.cpp and writer.cpp, which the reader's
// fuzz target builds with a compiler that has no std::expected, on which the calendar's checked
// readers rest.
#include "wire/reader.hpp"
#include "wire/writer.hpp"

#include <string>

namespace quorel::wire {

void read_value(Reader& r, std::chrono::year_month_day& v) {
  std::string scratch;
  auto d = util::parse_date_checked(r.read_string_view(scratch));
  if (!d) r.data_error(std::move(d.error()));
  v = *d;
}
void read_value(Reader& r, util::OffsetInstant& v) {
  std::string scratch;
  std::string why;
  auto t = util::parse_rfc3339(r.read_string_view(scratch), &why);
  if (!t) r.data_error(std::move(why));
  v = *t;
}
void read_value(Reader& r, util::StoredInstant& v) {
  std::string scratch;
  std::string why;
  auto t = util::StoredInstant::read(r.read_string_view(scratch), &why);
  if (!t) r.data_error(std::move(why));
  v = std::move(*t);
}
void write_value(Writer& w, const util::StoredInstant& v) { w.string(v.text()); }
void read_value(Reader& r, util::InstantText& v) {
  std::string scratch;
  v = util::InstantText(std::string(r.read_string_view(scratch)));
}
void write_value(Writer& w, const util::InstantText& v) { w.string(v.text()); }
void read_value(Reader& r, util::UtcStamp& v) {
  std::string scratch;
  v = util::UtcStamp::read(std::string(r.read_string_view(scratch)));
}
void write_value(Writer& w, const util::UtcStamp& v) { w.string(v.text()); }
void read_value(Reader& r, util::GivenDate& v) {
  std::string scratch;
  v = util::GivenDate(std::string(r.read_string_view(scratch)));
}
void write_value(Writer& w, const util::GivenDate& v) { w.string(v.text()); }
void read_value(Reader& r, util::RequestDate& v) {
  std::string scratch;
  v = util::RequestDate(std::string(r.read_string_view(scratch)));
  if (auto day = v.get(); !day) r.value_refusal(std::move(day.error()));
}
void read_value(Reader& r, util::RequestWallClock& v) {
  std::string scratch;
  v = util::RequestWallClock(std::string(r.read_string_view(scratch)));
  if (!v.refusal().empty()) r.value_refusal(v.refusal());
}
void write_value(Writer& w, const util::RequestWallClock& v) { w.string(v.text()); }
void read_value(Reader& r, util::GivenInstant& v) {
  std::string scratch;
  v = util::GivenInstant(std::string(r.read_string_view(scratch)));
}
void write_value(Writer& w, const util::GivenInstant& v) { w.string(v.text()); }

void write_value(Writer& w, std::chrono::year_month_day v) { w.string(util::date_text(v)); }
void write_value(Writer& w, const util::OffsetInstant& v) { w.string(util::rfc3339(v)); }

}  // namespace quorel::wire
