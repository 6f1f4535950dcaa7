#include "zuv/records.hpp"

#include "wire/define.hpp"

namespace quorel::zuv {

using wire::field;

QUOREL_WIRE_DEFINE(Paginated<Individual>, "Paginated",
    field<&Paginated<Individual>::count>("count"),
    field<&Paginated<Individual>::next>("next"),
    field<&Paginated<Individual>::previous>("previous"),
    field<&Paginated<Individual>::results>("results"))

QUOREL_WIRE_DEFINE(Paginated<Activity>, "Paginated",
    field<&Paginated<Activity>::count>("count"),
    field<&Paginated<Activity>::next>("next"),
    field<&Paginated<Activity>::previous>("previous"),
    field<&Paginated<Activity>::results>("results"))

}  // namespace quorel::zuv
