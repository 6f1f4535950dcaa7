#include "libs/lila/replies.hpp"

#include "util/outside_text.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

#include <limits>

namespace quorel::lila {

using wire::field;
using wire::kDefault;
using wire::kLeaveOff;

void read_value(wire::Reader& r, TextOrNull& v) {
  if (r.take_null()) {
    v.value.clear();
    return;
  }
  v.value = r.read_string();
}
void write_value(wire::Writer& w, const TextOrNull& v) { w.string(v.value); }

void read_value(wire::Reader& r, StringOrNumber& v) {
  char next = r.peek_class();
  if (next == '"') {
    v.value = r.read_string();
    return;
  }
  if (next == 'n') {
    r.take_null();
    v.value.clear();
    return;
  }
  if (next == '0') {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    int kind = r.read_number(u, i, d);
    if (kind == 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      v.value = std::to_string(u);
      return;
    }
    if (kind == 1) {
      v.value = std::to_string(i);
      return;
    }
    r.data_error(std::string(kStringOrNumberError));
  }
  r.skip_value();
  r.data_error(std::string(kStringOrNumberError));
}
void write_value(wire::Writer& w, const StringOrNumber& v) { w.string(v.value); }

QUOREL_WIRE_DEFINE(StudentRow, "StudentRow",
    field<&StudentRow::SNO>("SNO"),
    field<&StudentRow::OgrenciNo>("OgrenciNo", kDefault),
    field<&StudentRow::TcKimlikNo>("TcKimlikNo", kDefault),
    field<&StudentRow::Ad>("Ad", kDefault),
    field<&StudentRow::Soyad>("Soyad", kDefault),
    field<&StudentRow::AdSoyad>("AdSoyad", kDefault),
    field<&StudentRow::Cinsiyeti>("Cinsiyeti", kDefault),
    field<&StudentRow::DogumTarihi>("DogumTarihi", kDefault))

QUOREL_WIRE_DEFINE(PersonnelRow, "PersonnelRow",
    field<&PersonnelRow::SNO>("SNO"),
    field<&PersonnelRow::PersonelNo>("PersonelNo", kDefault),
    field<&PersonnelRow::TcKimlikNo>("TcKimlikNo", kDefault),
    field<&PersonnelRow::Ad>("Ad", kDefault),
    field<&PersonnelRow::Soyad>("Soyad", kDefault),
    field<&PersonnelRow::AdSoyad>("AdSoyad", kDefault),
    field<&PersonnelRow::Cinsiyeti>("Cinsiyeti", kDefault),
    field<&PersonnelRow::CinsiyetiAd>("CinsiyetiAd", kDefault),
    field<&PersonnelRow::UnvanAd>("UnvanAd", kDefault),
    field<&PersonnelRow::DogumTarihi>("DogumTarihi", kDefault))

QUOREL_WIRE_DEFINE(PlanStudentRef, "PlanStudentRef",
    field<&PlanStudentRef::AdSoyad>("AdSoyad", kDefault),
    field<&PlanStudentRef::OgrenciID>("OgrenciID", kLeaveOff))

QUOREL_WIRE_DEFINE(PlanEducatorRef, "PlanEducatorRef",
    field<&PlanEducatorRef::AdSoyad>("AdSoyad", kDefault),
    field<&PlanEducatorRef::PersonelID>("PersonelID", kLeaveOff))

QUOREL_WIRE_DEFINE(PlanDataItem, "PlanDataItem",
    field<&PlanDataItem::SNO>("SNO", kLeaveOff),
    field<&PlanDataItem::SaatAd>("SaatAd", kDefault),
    field<&PlanDataItem::Tarih>("Tarih", kDefault),
    field<&PlanDataItem::SeansAd>("SeansAd", kDefault),
    field<&PlanDataItem::DerslikAd>("DerslikAd", kDefault),
    field<&PlanDataItem::ProgramAd>("ProgramAd", kDefault),
    field<&PlanDataItem::ModulAd>("ModulAd", kDefault),
    field<&PlanDataItem::BolumAd>("BolumAd", kDefault),
    field<&PlanDataItem::Ogrenciler>("Ogrenciler", kDefault),
    field<&PlanDataItem::Personeller>("Personeller", kDefault))

QUOREL_WIRE_DEFINE(PlanRow, "PlanRow",
    field<&PlanRow::cssClass>("cssClass", kDefault),
    field<&PlanRow::data_item>("data_item"))

QUOREL_WIRE_DEFINE(DersSaatRow, "DersSaatRow",
    field<&DersSaatRow::SNO>("SNO"),
    field<&DersSaatRow::Ad>("Ad", kDefault),
    field<&DersSaatRow::MebbisSaat>("MebbisSaat", kDefault),
    field<&DersSaatRow::MebbisDakika>("MebbisDakika", kDefault),
    field<&DersSaatRow::MebbisAd>("MebbisAd", kDefault),
    field<&DersSaatRow::Sira>("Sira", kDefault),
    field<&DersSaatRow::Durum>("Durum", kDefault))

QUOREL_WIRE_DEFINE(SaatRow, "SaatRow",
    field<&SaatRow::PlanID>("PlanID"),
    field<&SaatRow::PlanOgrenciID>("PlanOgrenciID"),
    field<&SaatRow::OgrenciID>("OgrenciID"),
    field<&SaatRow::Tarih>("Tarih", kDefault),
    field<&SaatRow::SaatAd>("SaatAd", kDefault),
    field<&SaatRow::DersSaatAd>("DersSaatAd", kDefault),
    field<&SaatRow::DersSaat>("DersSaat", kLeaveOff),
    field<&SaatRow::DersDakika>("DersDakika", kLeaveOff),
    field<&SaatRow::OgrenciAdSoyad>("OgrenciAdSoyad", kDefault),
    field<&SaatRow::TcKimlikNo>("TcKimlikNo", kDefault),
    field<&SaatRow::PersonelAdSoyad>("PersonelAdSoyad", kDefault),
    field<&SaatRow::SeansAd>("SeansAd", kDefault),
    field<&SaatRow::DerslikAd>("DerslikAd", kDefault),
    field<&SaatRow::CameraGirisTarih>("CameraGirisTarih", kDefault))

QUOREL_WIRE_DEFINE(DersSaatSaveResult, "DersSaatSaveResult",
    field<&DersSaatSaveResult::Error>("Error"),
    field<&DersSaatSaveResult::ErrorMessage>("ErrorMessage", kDefault))

#define QUOREL_LILA_ENVELOPE(ROW)                                                   \
  QUOREL_WIRE_DEFINE(EnvelopeData<ROW>, "EnvelopeData",                             \
      field<&EnvelopeData<ROW>::total>("total", kDefault),                          \
      field<&EnvelopeData<ROW>::Error>("Error", kDefault),                          \
      field<&EnvelopeData<ROW>::ErrorMessage>("ErrorMessage", kDefault),            \
      field<&EnvelopeData<ROW>::rows>("rows"))                                      \
  QUOREL_WIRE_DEFINE(Envelope<ROW>, "Envelope", field<&Envelope<ROW>::d>("d"))

QUOREL_LILA_ENVELOPE(StudentRow)
QUOREL_LILA_ENVELOPE(PersonnelRow)
QUOREL_LILA_ENVELOPE(PlanRow)
QUOREL_LILA_ENVELOPE(DersSaatRow)
QUOREL_LILA_ENVELOPE(SaatRow)
#undef QUOREL_LILA_ENVELOPE

template <class Row>
LilaResult<EnvelopePage<Row>> decode_envelope(std::string_view body) {
  auto env = wire::read_text<Envelope<Row>>(body);
  if (!env) return std::unexpected(LilaError::unexpected("envelope decode failed: " + util::outside_text(env.error().text())));
  if (env->d.Error) return std::unexpected(LilaError::api(util::outside_text(env->d.ErrorMessage)));
  return EnvelopePage<Row>{std::move(env->d.rows), env->d.total};
}
template LilaResult<EnvelopePage<StudentRow>> decode_envelope<StudentRow>(std::string_view);
template LilaResult<EnvelopePage<PersonnelRow>> decode_envelope<PersonnelRow>(std::string_view);
template LilaResult<EnvelopePage<PlanRow>> decode_envelope<PlanRow>(std::string_view);
template LilaResult<EnvelopePage<DersSaatRow>> decode_envelope<DersSaatRow>(std::string_view);
template LilaResult<EnvelopePage<SaatRow>> decode_envelope<SaatRow>(std::string_view);

std::expected<DersSaatSaveResult, std::string> lila_v4_decode_save_result(std::string_view body) {
  auto r = wire::read_text<DersSaatSaveResult>(body);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

QUOREL_WIRE_DEFINE(EventStudent, "EventStudent",
    field<&EventStudent::OgrenciAdSoyad>("OgrenciAdSoyad", kDefault))

QUOREL_WIRE_DEFINE(PlanEvent, "PlanEvent",
    field<&PlanEvent::id>("id", kDefault),
    field<&PlanEvent::title>("title", kDefault),
    field<&PlanEvent::start>("start", kDefault),
    field<&PlanEvent::end>("end", kDefault),
    field<&PlanEvent::personelAd>("personelAd", kLeaveOff),
    field<&PlanEvent::derslikAd>("derslikAd", kDefault),
    field<&PlanEvent::programAd>("programAd", kDefault),
    field<&PlanEvent::modulAd>("modulAd", kDefault),
    field<&PlanEvent::egitimTuruAd>("egitimTuruAd", kDefault),
    field<&PlanEvent::ogrenci>("ogrenci", kDefault),
    field<&PlanEvent::type>("type", kDefault))

QUOREL_WIRE_DEFINE(EventsEnvelope, "EventsEnvelope",
    field<&EventsEnvelope::Rows>("Rows", kDefault),
    field<&EventsEnvelope::Error>("Error", kDefault),
    field<&EventsEnvelope::ErrorMessage>("ErrorMessage", kDefault))

QUOREL_WIRE_DEFINE(MoveResult, "MoveResult",
    field<&MoveResult::Error>("Error", kDefault),
    field<&MoveResult::ErrorMessage>("ErrorMessage", kDefault))

std::expected<EventsEnvelope, std::string> read_events_envelope(std::string_view body) {
  auto r = wire::read_text<EventsEnvelope>(body);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::expected<MoveResult, std::string> read_move_result(std::string_view body) {
  auto r = wire::read_text<MoveResult>(body);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace quorel::lila
