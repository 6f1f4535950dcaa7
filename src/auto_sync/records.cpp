#include "auto_sync/records.hpp"

#include "wire/define.hpp"

namespace quorel::auto_sync {

QUOREL_WIRE_DEFINE(SetAutoSyncJobBody, "SetAutoSyncJobBody", wire::field<&SetAutoSyncJobBody::job>("job"))
QUOREL_WIRE_DEFINE(RunAutoSyncNowBody, "RunAutoSyncNowBody", wire::field<&RunAutoSyncNowBody::job>("job"))

}  // namespace quorel::auto_sync
