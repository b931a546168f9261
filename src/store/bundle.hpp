#pragma once
// Connection bundles: saved connections with their metadata in a JSON file of
// the user's choosing, to carry them to another installation. A bundle holds
// no ids, no time stamps of profiles and no secrets.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "store/connections.hpp"
#include "core/json.hpp"
#include "store/workbench.hpp"

namespace velkanter::store {

struct ExportedConnection {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  AuthMethod auth = AuthMethod::Password;
  std::optional<std::string> private_key_path;
  ConnectionMeta meta;

  bool operator==(const ExportedConnection&) const = default;
};

struct ConnectionBundle {
  std::uint32_t schema_version = 1;
  std::int64_t exported_at = 0;
  std::vector<ExportedConnection> connections;

  bool operator==(const ConnectionBundle&) const = default;
};

inline constexpr std::string_view kBundleFormatInvalidPrefix = "导入文件格式无效：";

json::ReadResult<ExportedConnection> read_exported_connection(const json::Document& doc,
                                                              const json::Node& node);
json::ReadResult<ConnectionBundle> read_connection_bundle(const json::Document& doc,
                                                          const json::Node& node);

// Every member in order; an absent key path and absent meta values as null.
json::Json bundle_to_json(const ConnectionBundle& bundle);

// Writes every saved profile with its metadata to `target` (plain write, Io on
// failure) and answers how many were written.
AppResult<std::uint64_t> export_connections(const std::filesystem::path& connections_path,
                                            const std::filesystem::path& workbench_path,
                                            const std::filesystem::path& target);

// Adds each entry of the bundle at `source` that matches no saved profile by
// name, host, port and user name, under a new id; answers how many were added.
AppResult<std::uint64_t> import_connections(const std::filesystem::path& connections_path,
                                            const std::filesystem::path& workbench_path,
                                            const std::filesystem::path& source);

}  // namespace velkanter::store
