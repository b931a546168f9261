#pragma once
// The system's cryptographic random source and the ids drawn from it.

#include <cstddef>
#include <span>
#include <string>

namespace velkanter::platform {

// Fills the buffer from getrandom(2) (or /dev/urandom where that call is
// missing). A system without any random source cannot run this program, so
// that case ends the process rather than hand out predictable ids.
void fill_random(std::span<std::byte> buffer);

// A random version-4 UUID: 36 lower-case hexadecimal characters in the groups
// 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace velkanter::platform
