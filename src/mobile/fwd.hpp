#pragma once

namespace quorel::mobile {
struct MobileShared;
}
