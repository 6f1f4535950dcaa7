// The Turkish texts of the display screens, byte for byte as the screens show them.
#pragma once

#include <array>
#include <string_view>

namespace quorel::screens::texts {

// Lesson line labels by state 0..9; "{n}" stands for a whole number of minutes.
inline constexpr std::array<std::string_view, 10> kLessonLineLabels = {
    "Tamamlandı",
    "Tamamlandı · giriş {n} dk gecikmeli",
    "Tamamlandı · çıkış {n} dk erken",
    "Eksik · çıkış kaydı yok",
    "Eksik · giriş kaydı yok",
    "Devam ediyor",
    "Devam ediyor · giriş {n} dk gecikmeli",
    "Bekleniyor · {n} dk gecikme",
    "Katılım sağlanmadı",
    "Sırada",
};

inline constexpr std::string_view kNoCameraLabel = "Kamera takibi yok";

// Next-lesson notes, long form ({name}, {time}, {gap}, {educator}).
inline constexpr std::string_view kNoteNone =
    "{name} için bugün başka ders bulunmamaktadır. Öğrenci çıkış işlemlerinin yüz tanıma sistemi üzerinden "
    "gerçekleştirilmesi gerekmektedir.";
inline constexpr std::string_view kNoteNoCamera = "{name} için sonraki ders kamera takibi dışındadır ({time}).";
inline constexpr std::string_view kNoteSameEducator = "{name} ile sonraki ders {time}'te yapılacaktır (ara: {gap}).";
inline constexpr std::string_view kNoteOtherEducator = "Sonraki ders {educator} ile {time}'te devam edecektir.";

// Next-lesson notes, short form: compact (one student) and with the name.
inline constexpr std::string_view kLineNoneCompact =
    "Bugün başka dersi yok. Öğrenci çıkış işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi "
    "gerekmektedir.";
inline constexpr std::string_view kLineNoneNamed =
    "{name}: bugün başka dersi yok. Öğrenci çıkış işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi "
    "gerekmektedir.";
inline constexpr std::string_view kLineNoCameraCompact = "Sonraki dersi kamera takibi dışındadır ({time}).";
inline constexpr std::string_view kLineNoCameraNamed = "{name}: sonraki dersi kamera takibi dışındadır ({time}).";
inline constexpr std::string_view kLineSameCompact = "Sonraki ders {time}'te, yine sende.";
inline constexpr std::string_view kLineSameNamed = "{name}: sonraki ders {time}'te, yine sende.";
inline constexpr std::string_view kLineOtherCompact = "Sonraki: {educator} ile {time}'te.";
inline constexpr std::string_view kLineOtherNamed = "{name}: sonraki {educator} ile {time}'te.";

// Educator day status messages.
inline constexpr std::string_view kStatusNoCameraPlans =
    "Bugün kamera ile takip edilen ders bulunmamaktadır. Kamera takibi olmayan {n} ders planlanmıştır.";
inline constexpr std::string_view kStatusNoPlans =
    "Bugün için planlanmış ders bulunmamaktadır. Quorel uygulamasından plan bilgilerini kontrol etmeniz "
    "gerekmektedir.";
inline constexpr std::string_view kStatusEntryLate =
    "Giriş kaydınız henüz alınmamıştır. Giriş kamerası üzerinden giriş yapmanız gerekmektedir.";
inline constexpr std::string_view kStatusEntryPending =
    "Bugünün ilk dersi {time}'te başlayacaktır. Ders öncesi kamera üzerinden giriş yapmanız gerekmektedir.";
inline constexpr std::string_view kStatusCompletedHead = "Ders tamamlandı. ";
inline constexpr std::string_view kStatusAboutToStart = "Ders başlamak üzere: {names} ({time})";
inline constexpr std::string_view kStatusBetweenShort = "Ara — sonraki ders {gap} içinde başlayacaktır: {names} ({time})";
inline constexpr std::string_view kStatusBetweenLong = "Sonraki ders {time}'te başlayacaktır: {names} (boşluk: {gap})";
inline constexpr std::string_view kStatusCameraLessLeft =
    "Kameralı dersleriniz tamamlanmıştır. Kamera takibi olmayan dersiniz bulunmaktadır ({time}).";
inline constexpr std::string_view kStatusExitPending =
    "Bugünün dersleri tamamlanmıştır. Çıkış kaydınızı kamera üzerinden almanız gerekmektedir.";
inline constexpr std::string_view kStatusDayDone = "Bugünün dersleri tamamlanmıştır.";

// Entry reminders of a session that has not begun.
inline constexpr std::string_view kEntryReminderCompact =
    "Öğrenci giriş işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi gerekmektedir.";
inline constexpr std::string_view kEntryReminderNamed =
    "{name}: öğrenci giriş işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi gerekmektedir.";

}  // namespace quorel::screens::texts
