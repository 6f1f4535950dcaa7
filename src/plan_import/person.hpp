// The people of a provider fetch and their resolution to local people.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::plan_import {

struct PersonKey {
  std::string kind;  // "student" or "educator"
  std::string external_id;
  bool operator==(const PersonKey&) const = default;
};

// A person named by the lessons of one fetch, before it is matched to a local person.
struct ProviderPerson {
  PersonKey key;
  std::string full_name;
  std::string identity_number;  // empty when the provider has none
};

// A provider person together with its resolution.
struct ImportPerson {
  PersonKey key;
  std::string full_name;
  std::string identity_number;
  std::optional<std::string> resolved_uuid;
  bool ignored = false;
  bool remembered = false;
  bool needs_review = false;
  std::optional<std::string> suggestion;
  std::string confidence;  // "remembered", "high", "medium", "low" or "none"
  bool operator==(const ImportPerson&) const = default;

  static ImportPerson from(const ProviderPerson& person, std::optional<std::string> resolved_uuid, bool ignored,
                           bool remembered, bool needs_review, std::optional<std::string> suggestion,
                           std::string confidence) {
    return ImportPerson{person.key,           person.full_name,   person.identity_number,
                        std::move(resolved_uuid), ignored,         remembered,
                        needs_review,         std::move(suggestion), std::move(confidence)};
  }
};

// The local uuids of a lesson's students, in their order, each taken from the first person of the
// fetch with that key; none as soon as one student has no such person or that person no local
// uuid (a later person with the same key is not consulted). No students give an empty list.
std::optional<std::vector<std::string>> resolve_lesson_students(std::span<const PersonKey> students,
                                                                std::span<const ImportPerson> people);

}  // namespace quorel::plan_import
