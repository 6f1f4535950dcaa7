#pragma once

namespace quorel::client_runtime {

class HubLoginPort;

// Client mode's shared state, as far as the boot state and the sign-in ask it.
class ClientRuntime {
 public:
  virtual ~ClientRuntime() = default;
  virtual bool has_hub_link() const = 0;
  virtual bool has_hub_session() const = 0;
  // What the sign-in at the hub needs; nothing while the runtime cannot sign in.
  virtual HubLoginPort* login_port() { return nullptr; }
};

}  // namespace quorel::client_runtime
