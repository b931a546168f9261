#pragma once
// Saved connection profiles and connections.json, the one document that holds
// them. Nothing is cached: every call reads the whole file, every change
// rewrites it whole. Secrets never live here; they are kept under the
// profile id in the credential store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace velkanter::store {

// The only version this program writes.
inline constexpr std::uint32_t kConnectionsSchemaVersion = 1;

enum class AuthMethod {
  Password,    // "password"
  PrivateKey,  // "private_key"
};

struct ConnectionProfile {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  AuthMethod auth = AuthMethod::Password;
  std::optional<std::string> private_key_path;
  std::int64_t updated_at = 0;

  bool operator==(const ConnectionProfile&) const = default;
};

// The connection form as the page sends it: no id, no time stamp, no secret.
struct ConnectionDraft {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  AuthMethod auth = AuthMethod::Password;
  std::optional<std::string> private_key_path;

  bool operator==(const ConnectionDraft&) const = default;
};

// The content of connections.json; profiles in file order.
struct Database {
  std::uint32_t schema_version = kConnectionsSchemaVersion;
  std::vector<ConnectionProfile> connections;

  bool operator==(const Database&) const = default;
};

// "password" or "private_key".
std::string_view auth_method_name(AuthMethod auth);

// Readers by the store's rules: object or array form, "auth" as a text or as
// {"<variant>": null}.
json::ReadResult<AuthMethod> read_auth_method(const json::Document& doc, const json::Node& node);
json::ReadResult<ConnectionProfile> read_connection_profile(const json::Document& doc,
                                                            const json::Node& node);
json::ReadResult<ConnectionDraft> read_connection_draft(const json::Document& doc,
                                                        const json::Node& node);
json::ReadResult<Database> read_database(const json::Document& doc, const json::Node& node);

// The "schema_version" member of a store document (connections.json,
// workbench.json, export bundles): the key and the number in plain decimal.
void write_schema_version_field(json::Json& document, std::uint32_t version);

// Writers: every member in declaration order, an absent key path as null.
json::Json profile_to_json(const ConnectionProfile& profile);
json::Json draft_to_json(const ConnectionDraft& draft);
json::Json database_to_json(const Database& database);

// Reads and checks the file; hosts come back cleaned. Failures are Storage.
AppResult<Database> load_database(const std::filesystem::path& path);

// Saves the document atomically (temporary sibling, backup, one move). A
// change made of a load and this save runs under the store lock.
AppResult<void> write_database(const std::filesystem::path& path, const Database& database);

// All profiles sorted for display; a file that cannot even be looked at
// yields an empty list.
AppResult<std::vector<ConnectionProfile>> load_profiles(const std::filesystem::path& path);

// True when `a` sorts before `b`: full lower-case mapping, then byte order.
bool compare_names_ci(std::string_view a, std::string_view b);

// Trims, drops leading "http://" then leading "https://" prefixes, then
// trailing slashes, and does so again until nothing is left to drop: the
// result cleans to itself.
std::string normalize_host(std::string_view text);

// Validates and cleans the draft into a profile stamped with the current time.
AppResult<ConnectionProfile> build_profile(std::string id, ConnectionDraft draft);

// build_profile with a fresh random version-4 UUID.
AppResult<ConnectionProfile> new_profile(ConnectionDraft draft);

}  // namespace velkanter::store
