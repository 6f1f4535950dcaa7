#pragma once

namespace quorel::screens {
class ScreenRegistry;
}
