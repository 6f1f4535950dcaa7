#pragma once

namespace quorel::zuv {
class ApiClient;
}
