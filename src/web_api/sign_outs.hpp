// The sign-outs whose session row could not be deleted yet (a full disk, the write lock held by
// another program): their tokens are refused from memory until a later try deletes the row, so a
// sign-out ends its session with its answer whatever the database does. Any thread may use it;
// every operation takes one short lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorel::web_api {

class PendingSignOuts {
 public:
  // Refuses the session of that hash from now on.
  void refuse(std::string token_hash);
  bool refused(std::string_view token_hash) const;
  // Its row is deleted: the table refuses it now.
  void deleted(std::string_view token_hash);
  std::vector<std::string> pending() const;

  // Claims the one task that tries the deletes again: true when none is running (the caller
  // starts it).
  bool claim_retry();
  // Whether the retry goes on: false, ending its turn, when nothing is left to delete.
  bool keep_retrying();

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mu_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> hashes_;
  bool retrying_ = false;
};

}  // namespace quorel::web_api
