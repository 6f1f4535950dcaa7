#pragma once

namespace quorel::audit {
struct AuditEntry;
}
