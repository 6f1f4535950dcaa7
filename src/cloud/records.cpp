#include "cloud/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::cloud {

using wire::field;
using wire::write;

QUOREL_WIRE_DEFINE(TenantCandidate, "TenantCandidate",
                   field<&TenantCandidate::kurum_adi>("kurum_adi"),
                   field<&TenantCandidate::mernis_kodu>("mernis_kodu"),
                   field<&TenantCandidate::adres>("adres"))

QUOREL_WIRE_DEFINE(NoMatch, "NoMatch")

QUOREL_WIRE_DEFINE(Single, "Single",
                   field<&Single::kurum_adi>("kurum_adi"),
                   field<&Single::mernis_kodu>("mernis_kodu"))

QUOREL_WIRE_DEFINE(KurumKoduMatch, "KurumKoduMatch",
                   field<&KurumKoduMatch::kurum_adi>("kurum_adi"),
                   field<&KurumKoduMatch::mernis_kodu>("mernis_kodu"))

QUOREL_WIRE_DEFINE(Ambiguous, "Ambiguous", field<&Ambiguous::candidates>("candidates"))

QUOREL_WIRE_DEFINE_TAGGED(TenantCheckResponse, "TenantCheckResponse", "status", &TenantCheckResponse::kind,
                          "no_match", "single", "kurum_kodu_match", "ambiguous")

std::string tenant_picker_required(const std::vector<TenantCandidate>& candidates) {
  return "tenant_picker_required:" + write(candidates);
}

}  // namespace quorel::wire
