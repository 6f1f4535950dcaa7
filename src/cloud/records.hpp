// The tenant-check service's reply: its kind is the text of the key "status".
#pragma once

#include "wire/record.hpp"

#include <string>
#include <variant>
#include <vector>

namespace quorel::cloud {

struct TenantCandidate {
  std::string kurum_adi;
  std::string mernis_kodu;
  std::string adres;
};
QUOREL_WIRE_RECORD(TenantCandidate);

struct NoMatch {};
QUOREL_WIRE_RECORD(NoMatch);

struct Single {
  std::string kurum_adi;
  std::string mernis_kodu;
};
QUOREL_WIRE_RECORD(Single);

struct KurumKoduMatch {
  std::string kurum_adi;
  std::string mernis_kodu;
};
QUOREL_WIRE_RECORD(KurumKoduMatch);

struct Ambiguous {
  std::vector<TenantCandidate> candidates;
};
QUOREL_WIRE_RECORD(Ambiguous);

struct TenantCheckResponse {
  std::variant<NoMatch, Single, KurumKoduMatch, Ambiguous> kind;
};
QUOREL_WIRE_TAGGED_RECORD(TenantCheckResponse);

// "tenant_picker_required:" followed by the compact array of the candidates.
std::string tenant_picker_required(const std::vector<TenantCandidate>& candidates);

}  // namespace quorel::cloud
