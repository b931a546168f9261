#pragma once

#include <cstdint>

namespace velkanter::sessions {

// One reading of the aggregate "cpu " line of /proc/stat: the sum of its
// counters, and idle plus iowait. Only differences mean anything.
struct CpuSample {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
  bool operator==(const CpuSample&) const = default;
};

}  // namespace velkanter::sessions
