#include "lesson_hours/records.hpp"

#include "wire/define.hpp"

namespace quorel::lesson_hours {

QUOREL_WIRE_DEFINE(ApplyItemView, "ApplyItemView",
    wire::field<&ApplyItemView::id>("id"),
    wire::field<&ApplyItemView::save_ref>("save_ref"),
    wire::field<&ApplyItemView::tarih>("tarih"),
    wire::field<&ApplyItemView::proposed>("proposed"))

}  // namespace quorel::lesson_hours
