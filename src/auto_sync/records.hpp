// The web bodies of the scheduled sync jobs' routes.
#pragma once

#include "sync_jobs/records.hpp"
#include "wire/record.hpp"

#include <string>

namespace quorel::auto_sync {

struct SetAutoSyncJobBody {
  sync_jobs::AutoSyncJob job;
};
QUOREL_WIRE_RECORD(SetAutoSyncJobBody);

struct RunAutoSyncNowBody {
  std::string job;
};
QUOREL_WIRE_RECORD(RunAutoSyncNowBody);

}  // namespace quorel::auto_sync
