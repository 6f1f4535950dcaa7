#include "auto_sync/lock.hpp"

namespace quorel::auto_sync {

runtime::AsyncMutex& provider_operation_lock() {
  static runtime::AsyncMutex lock;
  return lock;
}

std::optional<runtime::AsyncMutex::Guard> try_provider_operation() { return provider_operation_lock().try_lock(); }

}  // namespace quorel::auto_sync
