// The JSON replies of both Lila generations, read strictly member by member with the wire reader:
// the v4 envelope and its rows, the lesson-hour rows and save result, the v6 events and move
// result, and the lenient StringOrNumber value.
#pragma once

#include "libs/lila/client.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::lila {

// A text that the server may also send as null (read as the empty text).
struct TextOrNull {
  std::string value;
  bool operator==(const TextOrNull&) const = default;
};
void read_value(wire::Reader& r, TextOrNull& v);
void write_value(wire::Writer& w, const TextOrNull& v);

// A JSON text, a JSON integer of the signed 64-bit range or null, held as the text it yields.
struct StringOrNumber {
  std::string value;
  bool operator==(const StringOrNumber&) const = default;
};
void read_value(wire::Reader& r, StringOrNumber& v);
void write_value(wire::Writer& w, const StringOrNumber& v);
inline constexpr std::string_view kStringOrNumberError = "data did not match any variant of untagged enum StringOrNumber";

// ---- v4 ---------------------------------------------------------------------------------------

struct StudentRow {
  std::int64_t SNO = 0;
  std::int64_t OgrenciNo = 0;
  std::string TcKimlikNo;
  std::string Ad;
  std::string Soyad;
  TextOrNull AdSoyad;
  std::int64_t Cinsiyeti = 0;
  std::string DogumTarihi;
};
QUOREL_WIRE_RECORD(StudentRow);

struct PersonnelRow {
  std::int64_t SNO = 0;
  std::int64_t PersonelNo = 0;
  std::string TcKimlikNo;
  std::string Ad;
  std::string Soyad;
  TextOrNull AdSoyad;
  std::int64_t Cinsiyeti = 0;
  std::string CinsiyetiAd;
  std::string UnvanAd;
  std::string DogumTarihi;
};
QUOREL_WIRE_RECORD(PersonnelRow);

struct PlanStudentRef {
  TextOrNull AdSoyad;
  std::optional<std::int64_t> OgrenciID;
};
QUOREL_WIRE_RECORD(PlanStudentRef);

struct PlanEducatorRef {
  TextOrNull AdSoyad;
  std::optional<std::int64_t> PersonelID;
};
QUOREL_WIRE_RECORD(PlanEducatorRef);

struct PlanDataItem {
  std::optional<std::int64_t> SNO;
  TextOrNull SaatAd;
  TextOrNull Tarih;
  TextOrNull SeansAd;
  TextOrNull DerslikAd;
  TextOrNull ProgramAd;
  TextOrNull ModulAd;
  TextOrNull BolumAd;
  std::vector<PlanStudentRef> Ogrenciler;
  std::vector<PlanEducatorRef> Personeller;
};
QUOREL_WIRE_RECORD(PlanDataItem);

struct PlanRow {
  std::string cssClass;
  PlanDataItem data_item;
};
QUOREL_WIRE_RECORD(PlanRow);

struct DersSaatRow {
  std::int64_t SNO = 0;
  std::string Ad;
  StringOrNumber MebbisSaat;
  StringOrNumber MebbisDakika;
  std::string MebbisAd;
  std::int64_t Sira = 0;
  std::int64_t Durum = 0;
};
QUOREL_WIRE_RECORD(DersSaatRow);

struct SaatRow {
  std::int64_t PlanID = 0;
  std::int64_t PlanOgrenciID = 0;
  std::int64_t OgrenciID = 0;
  TextOrNull Tarih;
  TextOrNull SaatAd;
  std::string DersSaatAd;
  std::optional<std::string> DersSaat;
  std::optional<std::string> DersDakika;
  std::string OgrenciAdSoyad;
  std::string TcKimlikNo;
  std::string PersonelAdSoyad;
  TextOrNull SeansAd;
  TextOrNull DerslikAd;
  std::string CameraGirisTarih;
};
QUOREL_WIRE_RECORD(SaatRow);

struct DersSaatSaveResult {
  bool Error = false;
  std::string ErrorMessage;
};
QUOREL_WIRE_RECORD(DersSaatSaveResult);

template <class Row>
struct EnvelopeData {
  std::int64_t total = 0;
  bool Error = false;
  std::string ErrorMessage;
  std::vector<Row> rows;
};
template <class Row>
struct Envelope {
  EnvelopeData<Row> d;
};
QUOREL_WIRE_RECORD(EnvelopeData<StudentRow>);
QUOREL_WIRE_RECORD(EnvelopeData<PersonnelRow>);
QUOREL_WIRE_RECORD(EnvelopeData<PlanRow>);
QUOREL_WIRE_RECORD(EnvelopeData<DersSaatRow>);
QUOREL_WIRE_RECORD(EnvelopeData<SaatRow>);
QUOREL_WIRE_RECORD(Envelope<StudentRow>);
QUOREL_WIRE_RECORD(Envelope<PersonnelRow>);
QUOREL_WIRE_RECORD(Envelope<PlanRow>);
QUOREL_WIRE_RECORD(Envelope<DersSaatRow>);
QUOREL_WIRE_RECORD(Envelope<SaatRow>);

template <class Row>
struct EnvelopePage {
  std::vector<Row> rows;
  std::int64_t total = 0;
};

// The body as one Envelope: Unexpected "envelope decode failed: ..." when it does not read, Api
// with ErrorMessage when Error is true, the rows and total otherwise.
template <class Row>
LilaResult<EnvelopePage<Row>> decode_envelope(std::string_view body);
extern template LilaResult<EnvelopePage<StudentRow>> decode_envelope<StudentRow>(std::string_view);
extern template LilaResult<EnvelopePage<PersonnelRow>> decode_envelope<PersonnelRow>(std::string_view);
extern template LilaResult<EnvelopePage<PlanRow>> decode_envelope<PlanRow>(std::string_view);
extern template LilaResult<EnvelopePage<DersSaatRow>> decode_envelope<DersSaatRow>(std::string_view);
extern template LilaResult<EnvelopePage<SaatRow>> decode_envelope<SaatRow>(std::string_view);

// The save reply as one DersSaatSaveResult; the reader's message on failure.
std::expected<DersSaatSaveResult, std::string> lila_v4_decode_save_result(std::string_view body);

// ---- v6 ---------------------------------------------------------------------------------------

struct EventStudent {
  std::string OgrenciAdSoyad;
};
QUOREL_WIRE_RECORD(EventStudent);

struct PlanEvent {
  std::string id;
  std::string title;
  std::string start;
  std::string end;
  std::optional<std::string> personelAd;
  std::string derslikAd;
  std::string programAd;
  std::string modulAd;
  std::string egitimTuruAd;
  std::vector<EventStudent> ogrenci;
  std::string type;
};
QUOREL_WIRE_RECORD(PlanEvent);

struct EventsEnvelope {
  std::vector<PlanEvent> Rows;
  bool Error = false;
  std::vector<std::string> ErrorMessage;
};
QUOREL_WIRE_RECORD(EventsEnvelope);

struct MoveResult {
  bool Error = false;
  std::vector<std::string> ErrorMessage;
};
QUOREL_WIRE_RECORD(MoveResult);

// The reply body read strictly; the reader's message ("... at line L column C") on failure.
std::expected<EventsEnvelope, std::string> read_events_envelope(std::string_view body);
std::expected<MoveResult, std::string> read_move_result(std::string_view body);

}  // namespace quorel::lila
