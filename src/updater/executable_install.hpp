#pragma once
// Putting a verified release in place of the program's own file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velkanter::updater {

// The file the running program was started from; refused when it has been
// removed or replaced since.
Result<std::filesystem::path, std::string> running_executable();

// Writes the bytes to a new sibling of `executable` (its permission bits,
// without set-id bits), flushes it and renames it over the file in one step,
// then flushes the directory. When the user may not write the file or its
// directory, nothing is written and the text says so.
Result<void, std::string> replace_executable(const std::filesystem::path& executable,
                                             std::string_view bytes);

}  // namespace velkanter::updater
