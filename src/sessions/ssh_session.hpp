#pragma once
// One open SSH terminal session. Only its id exists until the session
// subsystem fills in the connection, the channel and the lazy slots.

#include <string>

namespace velkanter {

struct SshSession {
  std::string id;
};

}  // namespace velkanter
