#pragma once

namespace quorel::client_runtime {

// Client mode's shared state, as far as the boot state asks it.
class ClientRuntime {
 public:
  virtual ~ClientRuntime() = default;
  virtual bool has_hub_link() const = 0;
  virtual bool has_hub_session() const = 0;
};

}  // namespace quorel::client_runtime
