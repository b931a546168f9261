/*
 * Exports saved connections to a JSON bundle and adds the entries of such a bundle back as new
 * profiles. Export joins each profile with its metadata by id, drops the id and renders the whole
 * document before the target is touched. Import parses and checks the bundle first, then takes the
 * store lock, skips entries that match a saved profile, and passes the others through the same
 * validation as a new connection. Profiles are saved entry by entry, while their metadata gathers
 * in one workbench state that is written at the end or at the first failure.
 */
#include "store/bundle.hpp"

#include <utility>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "store/atomic_file.hpp"
#include "store/connection_fields.hpp"
#include "store/profile_commands.hpp"
#include "store/record_fields.hpp"
#include "store/store_lock.hpp"

namespace velkanter::store {
namespace {

using json::Document;
using json::Node;
using json::ReadResult;

constexpr std::uint32_t kBundleSchemaVersion = 1;
// The six shared connection fields plus "meta". This count goes into the length message, while the
// check itself uses the smaller number below.
constexpr std::size_t kExportedConnectionFields = 7;
// "meta" is the only member an array may leave out.
constexpr std::size_t kExportedConnectionRequiredItems = 6;

using record::field;

// Gives the list the same signature as the scalar readers, so that it can stand in the field
// table.
ReadResult<std::vector<ExportedConnection>> read_exported_list(const Document& doc,
                                                               const Node& node) {
  return json::read_list<ExportedConnection>(doc, node, read_exported_connection);
}

const std::vector<json::Field<ExportedConnection>>& exported_connection_fields() {
  using E = ExportedConnection;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. "meta" has to come last: an array can only leave out items at its end.
  static const std::vector<json::Field<E>> fields = [] {
    std::vector<json::Field<E>> out;
    append_connection_fields(out);
    out.push_back(field("meta", record::kOptional, &E::meta, read_connection_meta));
    return out;
  }();
  return fields;
}

const std::vector<json::Field<ConnectionBundle>>& bundle_fields() {
  using B = ConnectionBundle;
  static const std::vector<json::Field<B>> fields = {
      field("schema_version", true, &B::schema_version, json::read_u32),
      field("exported_at", true, &B::exported_at, json::read_i64),
      field("connections", true, &B::connections, read_exported_list),
  };
  return fields;
}

json::Json exported_connection_to_json(const ExportedConnection& entry) {
  json::Json out = json::Json::object();
  write_connection_fields(out, entry);
  out["meta"] = connection_meta_to_json(entry.meta);
  return out;
}

// The profile's id serves only to look up the metadata and is not copied. A profile without
// metadata keeps the default ConnectionMeta, so its "meta" member is still written.
ExportedConnection export_entry(const ConnectionProfile& profile, const WorkbenchState& state) {
  ExportedConnection entry;
  copy_connection_fields(profile, entry);
  if (auto meta = state.connection_meta.find(profile.id); meta != state.connection_meta.end()) {
    entry.meta = meta->second;
  }
  return entry;
}

// A file that cannot be read gives an Io error; one that was read but does not parse or fit the
// records gives a validation error with the import prefix.
AppResult<ConnectionBundle> read_bundle_file(const std::filesystem::path& source) {
  std::string bytes;
  if (auto error = platform::read_whole_file(source, bytes)) return fail(io_error_from_os(error));
  auto bundle = record::read_document<ConnectionBundle>(bytes, read_connection_bundle);
  if (!bundle) {
    return fail(AppError::validation(std::string(kBundleFormatInvalidPrefix) + bundle.error()));
  }
  return std::move(bundle).value();
}

// Compared as the file has them, untrimmed, against the stored values.
bool matches_saved(const ExportedConnection& entry, const std::vector<ConnectionProfile>& saved) {
  // Sign-in method and key path take no part: an entry that differs from a saved profile only in
  // those counts as present and is skipped. Stored hosts have been normalized by load_profiles.
  for (const ConnectionProfile& profile : saved) {
    if (profile.name == entry.name && profile.host == entry.host && profile.port == entry.port &&
        profile.username == entry.username) {
      return true;
    }
  }
  return false;
}

// Moves the strings out of the entry, so its name, host, user name and key path must not be read
// afterwards. The metadata is left in place.
ConnectionDraft draft_of(ExportedConnection& entry) {
  return {std::move(entry.name), std::move(entry.host),  entry.port,
          std::move(entry.username), entry.auth, std::move(entry.private_key_path)};
}

// Adds one entry's profile; its metadata joins the state only once the
// profile is saved, so the state never names a profile that was not added.
AppResult<void> import_entry(const StoreLock& held, const std::filesystem::path& connections_path,
                             ExportedConnection entry, WorkbenchState& state) {
  ConnectionMeta meta = std::move(entry.meta);
  // Trims and validates the draft and assigns a fresh id; a rejected entry returns here with
  // neither the file nor the state changed.
  auto profile = new_profile(draft_of(entry));
  if (!profile) return fail(std::move(profile).error());
  // Copied because the profile is moved into the save below, and the metadata needs the id after
  // that.
  const std::string id = profile->id;
  if (auto saved = upsert_profile(held, connections_path, std::move(profile).value()); !saved) {
    return saved;
  }
  state.connection_meta.insert_or_assign(id, std::move(meta));
  return {};
}

}  // namespace

ReadResult<ExportedConnection> read_exported_connection(const Document& doc, const Node& node) {
  constexpr std::string_view name = "struct ExportedConnection";
  // Five items fail here with a message that names seven; six pass and leave "meta" at its
  // default; seven fill the record. Objects skip this check and go straight to read_record.
  if (node.kind == Node::Kind::Array && node.items.size() < kExportedConnectionRequiredItems) {
    return json::read_fail(
        json::record_length_message(node.items.size(), name, kExportedConnectionFields) +
        doc.at_end(node));
  }
  return json::read_record(doc, node, name, exported_connection_fields(), ExportedConnection{},
                           json::ArrayForm::MayStopEarly);
}

ReadResult<ConnectionBundle> read_connection_bundle(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct ConnectionBundle", bundle_fields(),
                           ConnectionBundle{}, json::ArrayForm::Complete);
}

json::Json bundle_to_json(const ConnectionBundle& bundle) {
  json::Json connections = json::Json::array();
  for (const ExportedConnection& entry : bundle.connections) {
    connections.push_back(exported_connection_to_json(entry));
  }
  json::Json out = json::Json::object();
  write_schema_version_field(out, bundle.schema_version);
  out["exported_at"] = bundle.exported_at;
  out["connections"] = std::move(connections);
  return out;
}

// A missing connections file counts as an empty list, so the export then writes a bundle with no
// entries and answers 0. Entries follow the name order of load_profiles.
AppResult<std::uint64_t> export_connections(const std::filesystem::path& connections_path,
                                            const std::filesystem::path& workbench_path,
                                            const std::filesystem::path& target) {
  auto profiles = load_profiles(connections_path);
  if (!profiles) return fail(std::move(profiles).error());
  auto state = load_workbench(workbench_path);
  if (!state) return fail(std::move(state).error());

  ConnectionBundle bundle;
  bundle.schema_version = kBundleSchemaVersion;
  bundle.connections.reserve(profiles->size());
  for (const ConnectionProfile& profile : *profiles) {
    bundle.connections.push_back(export_entry(profile, *state));
  }
  bundle.exported_at = platform::unix_seconds_now();

  // Rendered in memory first, so a document that cannot be rendered leaves an existing target as
  // it was.
  auto rendered = json::render_pretty(bundle_to_json(bundle));
  if (!rendered) return fail(AppError::storage(std::move(rendered).error()));
  if (auto written = write_plain_file(target, *rendered); !written) {
    return fail(std::move(written).error());
  }
  return static_cast<std::uint64_t>(bundle.connections.size());
}

AppResult<std::uint64_t> import_connections(const std::filesystem::path& connections_path,
                                            const std::filesystem::path& workbench_path,
                                            const std::filesystem::path& source) {
  // Read before the lock is taken: a bad bundle fails without holding up other users of the store.
  auto bundle = read_bundle_file(source);
  if (!bundle) return fail(std::move(bundle).error());
  // workbench.json is loaded before the first entry and saved after the
  // last: the whole import is one change of the store. Both files lie in the
  // data directory, under its one lock.
  auto lock = lock_store_of(workbench_path);
  // The lock lives until the function returns and is handed to import_entry, so it covers the
  // loading, each profile save and the final write.
  if (!lock) return fail(std::move(lock).error());
  auto saved = load_profiles(connections_path);
  if (!saved) return fail(std::move(saved).error());
  auto state = load_workbench(workbench_path);
  if (!state) return fail(std::move(state).error());

  std::uint64_t added = 0;
  for (ExportedConnection& entry : bundle->connections) {
    // Compared with the profiles as loaded before the loop. Skipped entries are not counted in the
    // answer.
    if (matches_saved(entry, *saved)) continue;
    if (auto imported = import_entry(*lock, connections_path, std::move(entry), *state); !imported) {
      // The profiles added so far stay; keep their metadata with them. The
      // entry's own failure is what the user needs to see.
      if (added > 0) (void)write_workbench(workbench_path, std::move(state).value());
      return fail(std::move(imported).error());
    }
    ++added;
  }
  if (auto written = write_workbench(workbench_path, std::move(state).value()); !written) {
    return fail(std::move(written).error());
  }
  return added;
}

}  // namespace velkanter::store
