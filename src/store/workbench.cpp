#include "store/workbench.hpp"

#include "platform/files.hpp"
#include "store/atomic_file.hpp"
#include "store/connections.hpp"
#include "store/record_fields.hpp"

namespace velkanter::store {
namespace {

using json::Document;
using json::Field;
using json::Node;
using json::ReadResult;

using record::field;
using record::kOptional;
using record::kRequired;
using record::optional_json;
using record::read_optional_text;
using record::read_text_list;

ReadResult<std::optional<std::uint64_t>> read_optional_u64(const Document& doc, const Node& node) {
  return json::read_optional<std::uint64_t>(doc, node, json::read_u64);
}

ReadResult<std::optional<bool>> read_optional_bool(const Document& doc, const Node& node) {
  return json::read_optional<bool>(doc, node, json::read_bool);
}

// Unlike a record's fields, a profile id given twice is not a fault: the
// later entry wins.
ReadResult<std::map<std::string, ConnectionMeta>> read_meta_map(const Document& doc,
                                                                const Node& node) {
  if (node.kind != Node::Kind::Object) {
    return json::read_fail("invalid type: " + json::describe(node) + ", expected a map" +
                           doc.at(node));
  }
  std::map<std::string, ConnectionMeta> out;
  for (const auto& [profile_id, value] : node.members) {
    auto meta = read_connection_meta(doc, value);
    if (!meta) return json::read_fail(std::move(meta).error());
    out.insert_or_assign(profile_id, std::move(meta).value());
  }
  return out;
}

ReadResult<std::vector<HistoryEntry>> read_history(const Document& doc, const Node& node) {
  return json::read_list<HistoryEntry>(doc, node, read_history_entry);
}

ReadResult<std::vector<CommandSnippet>> read_snippets(const Document& doc, const Node& node) {
  return json::read_list<CommandSnippet>(doc, node, read_command_snippet);
}

const std::vector<Field<ConnectionMeta>>& connection_meta_fields() {
  using C = ConnectionMeta;
  static const std::vector<Field<C>> fields = {
      field<C, std::string>("group", kOptional, &C::group, json::read_text),
      field<C, std::vector<std::string>>("tags", kOptional, &C::tags, read_text_list),
      field<C, bool>("favorite", kOptional, &C::favorite, json::read_bool),
      field<C, std::int64_t>("sort_order", kOptional, &C::sort_order, json::read_i64),
      field<C, std::optional<std::uint64_t>>("connect_timeout_secs", kOptional,
                                             &C::connect_timeout_secs, read_optional_u64),
      field<C, std::optional<bool>>("auto_reconnect", kOptional, &C::auto_reconnect,
                                    read_optional_bool),
  };
  return fields;
}

const std::vector<Field<HistoryEntry>>& history_entry_fields() {
  using H = HistoryEntry;
  static const std::vector<Field<H>> fields = {
      field<H, std::string>("id", kRequired, &H::id, json::read_text),
      field<H, std::string>("command", kRequired, &H::command, json::read_text),
      field<H, std::int64_t>("timestamp", kRequired, &H::timestamp, json::read_i64),
      field<H, std::string>("server_id", kRequired, &H::server_id, json::read_text),
      field<H, std::string>("server_name", kRequired, &H::server_name, json::read_text),
      field<H, std::string>("host", kRequired, &H::host, json::read_text),
      field<H, std::string>("outcome", kRequired, &H::outcome, json::read_text),
  };
  return fields;
}

const std::vector<Field<CommandSnippet>>& command_snippet_fields() {
  using S = CommandSnippet;
  static const std::vector<Field<S>> fields = {
      field<S, std::string>("id", kRequired, &S::id, json::read_text),
      field<S, std::string>("name", kRequired, &S::name, json::read_text),
      field<S, std::string>("command", kRequired, &S::command, json::read_text),
      field<S, std::string>("group", kRequired, &S::group, json::read_text),
      field<S, std::optional<std::string>>("shortcut", kOptional, &S::shortcut, read_optional_text),
      field<S, std::optional<std::string>>("description", kOptional, &S::description,
                                           read_optional_text),
      field<S, std::int64_t>("updated_at", kRequired, &S::updated_at, json::read_i64),
  };
  return fields;
}

const std::vector<Field<WorkbenchState>>& workbench_fields() {
  using W = WorkbenchState;
  static const std::vector<Field<W>> fields = {
      field<W, std::uint32_t>("schema_version", kOptional, &W::schema_version, json::read_u32),
      field<W, std::map<std::string, ConnectionMeta>>("connection_meta", kOptional,
                                                      &W::connection_meta, read_meta_map),
      field<W, std::vector<HistoryEntry>>("history", kOptional, &W::history, read_history),
      field<W, std::vector<CommandSnippet>>("snippets", kOptional, &W::snippets, read_snippets),
      field<W, TerminalSettings>("settings", kOptional, &W::settings, read_settings),
  };
  return fields;
}

json::Json history_entry_to_json(const HistoryEntry& entry) {
  json::Json out = json::Json::object();
  out["id"] = entry.id;
  out["command"] = entry.command;
  out["timestamp"] = entry.timestamp;
  out["server_id"] = entry.server_id;
  out["server_name"] = entry.server_name;
  out["host"] = entry.host;
  out["outcome"] = entry.outcome;
  return out;
}

json::Json command_snippet_to_json(const CommandSnippet& snippet) {
  json::Json out = json::Json::object();
  out["id"] = snippet.id;
  out["name"] = snippet.name;
  out["command"] = snippet.command;
  out["group"] = snippet.group;
  out["shortcut"] = optional_json(snippet.shortcut);
  out["description"] = optional_json(snippet.description);
  out["updated_at"] = snippet.updated_at;
  return out;
}

WorkbenchState empty_state(std::uint32_t schema_version) {
  WorkbenchState state;
  state.schema_version = schema_version;
  state.settings = default_settings();
  return state;
}

AppResult<WorkbenchState> parse_workbench(std::string_view text) {
  auto state = record::read_document<WorkbenchState>(text, read_workbench_state);
  if (!state) {
    return fail(AppError::storage(std::string(kWorkbenchFormatInvalidPrefix) + state.error()));
  }
  if (state->schema_version > kWorkbenchSchemaVersion) {
    return fail(AppError::storage(std::string(kWorkbenchFromNewerVersionText)));
  }
  state->schema_version = kWorkbenchSchemaVersion;
  return std::move(state).value();
}

}  // namespace

WorkbenchState default_workbench_state() { return empty_state(kWorkbenchSchemaVersion); }

ReadResult<WorkbenchState> read_workbench_state(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct WorkbenchState", workbench_fields(), empty_state(0),
                           json::ArrayForm::MayStopEarly);
}

ReadResult<ConnectionMeta> read_connection_meta(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct ConnectionMeta", connection_meta_fields(),
                           ConnectionMeta{}, json::ArrayForm::MayStopEarly);
}

ReadResult<HistoryEntry> read_history_entry(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct HistoryEntry", history_entry_fields(),
                           HistoryEntry{}, json::ArrayForm::Complete);
}

ReadResult<CommandSnippet> read_command_snippet(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct CommandSnippet", command_snippet_fields(),
                           CommandSnippet{}, json::ArrayForm::Complete);
}

json::Json connection_meta_to_json(const ConnectionMeta& meta) {
  json::Json out = json::Json::object();
  out["group"] = meta.group;
  out["tags"] = meta.tags;
  out["favorite"] = meta.favorite;
  out["sort_order"] = meta.sort_order;
  out["connect_timeout_secs"] = optional_json(meta.connect_timeout_secs);
  out["auto_reconnect"] = optional_json(meta.auto_reconnect);
  return out;
}

json::Json workbench_to_json(const WorkbenchState& state) {
  json::Json meta = json::Json::object();
  for (const auto& [profile_id, entry] : state.connection_meta) {
    meta[profile_id] = connection_meta_to_json(entry);
  }
  json::Json history = json::Json::array();
  for (const HistoryEntry& entry : state.history) history.push_back(history_entry_to_json(entry));
  json::Json snippets = json::Json::array();
  for (const CommandSnippet& snippet : state.snippets) {
    snippets.push_back(command_snippet_to_json(snippet));
  }
  json::Json out = json::Json::object();
  write_schema_version_field(out, state.schema_version);
  out["connection_meta"] = std::move(meta);
  out["history"] = std::move(history);
  out["snippets"] = std::move(snippets);
  out["settings"] = settings_to_json(state.settings);
  return out;
}

AppResult<WorkbenchState> load_workbench(const std::filesystem::path& path) {
  if (!platform::exists(path)) return default_workbench_state();
  std::string text;
  if (auto error = platform::read_whole_file(path, text)) {
    return fail(storage_error_from_io(error));
  }
  return parse_workbench(text);
}

AppResult<void> write_workbench(const std::filesystem::path& path, WorkbenchState state) {
  if (auto finite = validate_finite_settings(state.settings); !finite) {
    return fail(std::move(finite).error());
  }
  state.schema_version = kWorkbenchSchemaVersion;
  return write_json_atomically(path, workbench_to_json(state));
}

WorkbenchState workbench_or_default(AppResult<WorkbenchState> loaded) {
  if (loaded) return std::move(loaded).value();
  return empty_state(0);
}

}  // namespace velkanter::store
