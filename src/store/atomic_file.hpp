#pragma once
// Saving the store's JSON documents: rendered whole, written to a sibling,
// the previous copy kept as a backup, then one atomic move. Also the writes
// to paths the user chose, through a temporary and one move as well.

#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace velkanter::store {

// "connections.json" with "json.tmp" gives "connections.json.tmp"; a name
// without an extension gets one appended ("known_hosts" -> "known_hosts.tmp").
std::filesystem::path with_extension_replaced(const std::filesystem::path& path,
                                              std::string_view extension);

// Moves the temporary file onto the target, flushed to disk; failures are
// Storage with the system's text.
AppResult<void> replace_file(const std::filesystem::path& temporary,
                             const std::filesystem::path& target);

// Renders in the pretty form and saves over the target through a temporary
// of its own beside it. The caller holds the store lock (store_lock.hpp).
// Failures are Storage.
AppResult<void> write_json_atomically(const std::filesystem::path& target, const json::Json& document);

// Writes the bytes to a new owner-only temporary beside the file and moves it
// over the file; an existing file keeps its mode, and is left whole when any
// step fails. Failures are Io.
AppResult<void> write_plain_file(const std::filesystem::path& path, std::string_view bytes);

// The save_text_log body: answers the number of bytes written.
AppResult<std::uint64_t> save_text_log(const std::filesystem::path& path, std::string_view content);

}  // namespace velkanter::store
