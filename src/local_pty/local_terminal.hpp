#pragma once
// One open local terminal. Only its id exists until the local terminal
// subsystem fills in the pseudo console and its reader.

#include <string>

namespace velkanter {

struct LocalTerminal {
  std::string id;
};

}  // namespace velkanter
