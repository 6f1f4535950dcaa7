#pragma once

namespace quorel::db {
class Pool;
}
