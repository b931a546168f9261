#pragma once

#include <cstdint>

namespace velkanter::platform {

// Whole seconds since 1970-01-01 00:00:00 UTC; the fraction is dropped.
std::int64_t unix_seconds_now();

}  // namespace velkanter::platform
