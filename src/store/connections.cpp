/*
 * Reads, checks and writes the saved connection profiles. Loading runs from the file's text
 * through the record readers to a version check and host clean-up, and load_profiles then sorts
 * the result by name for its callers. New data goes the other way: a draft is trimmed, validated
 * and stamped by build_profile, and a database is turned into JSON and saved atomically. The field
 * tables and the JSON writers share the connection fields with the bundle code, so both sides keep
 * the same keys and order. Host clean-up runs on loading and on building, which lets hosts be
 * compared as plain strings.
 */
#include "store/connections.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/unicode.hpp"
#include "store/atomic_file.hpp"
#include "store/connection_fields.hpp"
#include "store/record_fields.hpp"

namespace velkanter::store {
namespace {

using json::Document;
using json::Node;
using json::ReadResult;

using record::field;

ReadResult<std::vector<ConnectionProfile>> read_profile_list(const Document& doc,
                                                             const Node& node) {
  return json::read_list<ConnectionProfile>(doc, node, read_connection_profile);
}

const std::vector<json::Field<ConnectionProfile>>& profile_fields() {
  using P = ConnectionProfile;
  // The id comes first, then the six shared fields, then the time stamp: the same order in which
  // profile_to_json writes them. The table is built once, on the first call.
  static const std::vector<json::Field<P>> fields = [] {
    std::vector<json::Field<P>> out{field("id", record::kRequired, &P::id, json::read_text)};
    append_connection_fields(out);
    out.push_back(field("updated_at", record::kRequired, &P::updated_at, json::read_i64));
    return out;
  }();
  return fields;
}

// The shared fields alone: a draft has no id or time stamp until build_profile gives it both.
const std::vector<json::Field<ConnectionDraft>>& draft_fields() {
  static const std::vector<json::Field<ConnectionDraft>> fields = [] {
    std::vector<json::Field<ConnectionDraft>> out;
    append_connection_fields(out);
    return out;
  }();
  return fields;
}

const std::vector<json::Field<Database>>& database_fields() {
  static const std::vector<json::Field<Database>> fields = {
      field("schema_version", true, &Database::schema_version, json::read_u32),
      field("connections", true, &Database::connections, read_profile_list),
  };
  return fields;
}

// Parses the document text; a fault here and in the records is a format failure.
AppResult<Database> parse_database(std::string_view text) {
  auto database = record::read_document<Database>(text, read_database);
  if (!database) return fail(AppError::storage("配置格式无效：" + database.error()));
  return std::move(database).value();
}

// Answers the first failure only, in the order of the checks. Texts are taken from the cleaned
// profile, so a name of blanks counts as empty; port and sign-in method come from the draft,
// because build_profile fills them into the profile only after this has passed.
std::optional<std::string> first_validation_failure(const ConnectionProfile& cleaned,
                                                    const ConnectionDraft& draft) {
  if (cleaned.name.empty() || cleaned.host.empty() || cleaned.username.empty()) {
    return "名称、主机和用户名不能为空";
  }
  if (platform::contains_white_space(cleaned.host)) return "主机名不能包含空格";
  // The port is read as an unsigned 16-bit value, so 0 is the one value outside the range.
  if (draft.port == 0) return "端口必须在 1\u201365535 之间";
  // With password sign-in the key path is not looked at. The trimming serves the test only; the
  // path is stored as given.
  if (draft.auth == AuthMethod::PrivateKey &&
      platform::trim_white_space(draft.private_key_path.value_or("")).empty()) {
    return "请选择私钥文件";
  }
  return std::nullopt;
}

}  // namespace

std::string_view auth_method_name(AuthMethod auth) {
  return auth == AuthMethod::PrivateKey ? "private_key" : "password";
}

ReadResult<AuthMethod> read_auth_method(const Document& doc, const Node& node) {
  // The order of the names fixes the index used below, and the spellings must stay equal to those
  // auth_method_name writes, or saved files would no longer load.
  auto index = json::read_variant(doc, node, {"password", "private_key"});
  if (!index) return json::read_fail(std::move(index).error());
  return *index == 0 ? AuthMethod::Password : AuthMethod::PrivateKey;
}

ReadResult<ConnectionProfile> read_connection_profile(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct ConnectionProfile", profile_fields(),
                           ConnectionProfile{}, json::ArrayForm::Complete);
}

ReadResult<ConnectionDraft> read_connection_draft(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct ConnectionDraft", draft_fields(), ConnectionDraft{},
                           json::ArrayForm::Complete);
}

ReadResult<Database> read_database(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct Database", database_fields(), Database{},
                           json::ArrayForm::Complete);
}

json::Json profile_to_json(const ConnectionProfile& profile) {
  json::Json out = json::Json::object();
  out["id"] = profile.id;
  write_connection_fields(out, profile);
  out["updated_at"] = profile.updated_at;
  return out;
}

json::Json draft_to_json(const ConnectionDraft& draft) {
  json::Json out = json::Json::object();
  write_connection_fields(out, draft);
  return out;
}

void write_schema_version_field(json::Json& document, std::uint32_t version) {
  document["schema_version"] = version;
}

json::Json database_to_json(const Database& database) {
  json::Json connections = json::Json::array();
  for (const ConnectionProfile& profile : database.connections) {
    connections.push_back(profile_to_json(profile));
  }
  json::Json out = json::Json::object();
  write_schema_version_field(out, database.schema_version);
  out["connections"] = std::move(connections);
  return out;
}

// A missing file is an error here; load_profiles checks for it beforehand. Hosts are normalized in
// memory only, so the file keeps its text until the next save.
AppResult<Database> load_database(const std::filesystem::path& path) {
  std::string text;
  if (auto error = platform::read_whole_file(path, text)) {
    return fail(storage_error_from_io(error));
  }
  auto database = parse_database(text);
  if (!database) return database;
  // Equal and lower versions go through. A higher one is refused before its profiles are handed
  // out, so that no caller goes on to save over it in this version's form.
  if (database->schema_version > kConnectionsSchemaVersion) {
    return fail(AppError::storage("配置来自更新版本，请先升级应用"));
  }
  for (ConnectionProfile& profile : database->connections) {
    profile.host = normalize_host(profile.host);
  }
  return database;
}

// The caller must hold the store lock, as write_json_atomically requires.
AppResult<void> write_database(const std::filesystem::path& path, const Database& database) {
  return write_json_atomically(path, database_to_json(database));
}

// A missing file means nothing has been saved yet and gives an empty list, not an error.
AppResult<std::vector<ConnectionProfile>> load_profiles(const std::filesystem::path& path) {
  if (!platform::exists(path)) return std::vector<ConnectionProfile>{};
  auto database = load_database(path);
  if (!database) return fail(std::move(database).error());
  std::vector<ConnectionProfile> profiles = std::move(database->connections);

  // Lower-case each name once rather than on every comparison.
  std::vector<std::string> keys;
  keys.reserve(profiles.size());
  for (const ConnectionProfile& profile : profiles) {
    keys.push_back(platform::to_lower_full(profile.name));
  }
  // Sorts positions instead of profiles, so that each key stays with its profile. Names "b", "A",
  // "a" have the keys "b", "a", "a"; the order becomes 1, 2, 0 and the result "A", "a", "b", with
  // equal keys left in file order.
  std::vector<std::size_t> order(profiles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ConnectionProfile> sorted;
  sorted.reserve(profiles.size());
  for (std::size_t index : order) sorted.push_back(std::move(profiles[index]));
  return sorted;
}

bool compare_names_ci(std::string_view a, std::string_view b) {
  // std::string compares its bytes as unsigned values, which is code point order.
  return platform::to_lower_full(a) < platform::to_lower_full(b);
}

namespace {

std::string clean_host_once(std::string_view text) {
  const std::string trimmed = platform::trim_white_space(text);
  // The view points into `trimmed`, which must therefore be a named local, and the result is
  // returned as a copy.
  std::string_view host = trimmed;
  while (host.starts_with("http://")) host.remove_prefix(7);
  while (host.starts_with("https://")) host.remove_prefix(8);
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host);
}

}  // namespace

std::string normalize_host(std::string_view text) {
  // A step can uncover what an earlier one removes ("https://http://h", a
  // blank after a scheme, "h/ /"): the clean-up repeats until it changes
  // nothing, so that a stored host stays the same at every later save.
  std::string host(text);
  for (std::string cleaned = clean_host_once(host); cleaned != host; cleaned = clean_host_once(host)) {
    host = std::move(cleaned);
  }
  return host;
}

// The id comes from the caller, so a profile can be rebuilt under the id it already has. Nothing
// is saved here.
AppResult<ConnectionProfile> build_profile(std::string id, ConnectionDraft draft) {
  ConnectionProfile profile;
  profile.name = platform::trim_white_space(draft.name);
  profile.host = normalize_host(draft.host);
  profile.username = platform::trim_white_space(draft.username);
  if (auto failure = first_validation_failure(profile, draft)) {
    return fail(AppError::validation(std::move(*failure)));
  }
  profile.id = std::move(id);
  profile.port = draft.port;
  profile.auth = draft.auth;
  // Moved only now, because the validation above still reads the path from the draft.
  profile.private_key_path = std::move(draft.private_key_path);
  profile.updated_at = platform::unix_seconds_now();
  return profile;
}

AppResult<ConnectionProfile> new_profile(ConnectionDraft draft) {
  return build_profile(platform::new_uuid_v4(), std::move(draft));
}

}  // namespace velkanter::store
