#pragma once

namespace quorel::client_runtime {
class ClientRuntime;
}
