#pragma once

namespace quorel::db {
class Pool;
class Connection;
class PooledConnection;
}
