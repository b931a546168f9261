#pragma once
// workbench.json: per-connection metadata, command history, snippets and the
// settings. There is no cache; every user loads the file when it needs a
// value, and every writer replaces the whole file with the state it holds.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "store/settings.hpp"

namespace velkanter::store {

struct ConnectionMeta {
  std::string group;
  std::vector<std::string> tags;
  bool favorite = false;
  std::int64_t sort_order = 0;
  std::optional<std::uint64_t> connect_timeout_secs;
  std::optional<bool> auto_reconnect;

  bool operator==(const ConnectionMeta&) const = default;
};

struct HistoryEntry {
  std::string id;
  std::string command;
  std::int64_t timestamp = 0;
  std::string server_id;
  std::string server_name;
  std::string host;
  std::string outcome;

  bool operator==(const HistoryEntry&) const = default;
};

struct CommandSnippet {
  std::string id;
  std::string name;
  std::string command;
  std::string group;
  std::optional<std::string> shortcut;
  std::optional<std::string> description;
  std::int64_t updated_at = 0;

  bool operator==(const CommandSnippet&) const = default;
};

struct WorkbenchState {
  std::uint32_t schema_version = 0;
  // Keyed by profile id. Sorted so that consecutive writes of the same state
  // give the same bytes.
  std::map<std::string, ConnectionMeta> connection_meta;
  std::vector<HistoryEntry> history;
  std::vector<CommandSnippet> snippets;
  TerminalSettings settings;

  bool operator==(const WorkbenchState&) const = default;
};

inline constexpr std::uint32_t kWorkbenchSchemaVersion = 1;
inline constexpr std::string_view kWorkbenchFormatInvalidPrefix = "工作台配置格式无效：";
inline constexpr std::string_view kWorkbenchFromNewerVersionText =
    "工作台配置来自更新版本，请先升级应用";

// schema_version 1, nothing kept, default settings: what a missing file reads as.
WorkbenchState default_workbench_state();

// The record rules only: a missing schema_version stays 0 here and the
// version is not checked (load_workbench does both).
json::ReadResult<WorkbenchState> read_workbench_state(const json::Document& doc,
                                                      const json::Node& node);
json::ReadResult<ConnectionMeta> read_connection_meta(const json::Document& doc,
                                                      const json::Node& node);
json::ReadResult<HistoryEntry> read_history_entry(const json::Document& doc,
                                                  const json::Node& node);
json::ReadResult<CommandSnippet> read_command_snippet(const json::Document& doc,
                                                      const json::Node& node);

// All five members in field order, every record complete, none as null.
json::Json workbench_to_json(const WorkbenchState& state);

// One profile's metadata as workbench.json and export bundles hold it: every
// member in order, absent values as null.
json::Json connection_meta_to_json(const ConnectionMeta& meta);

// A missing file is the default state; otherwise the file's state with
// schema_version 1, or Storage (unreadable, malformed, or from a newer
// version).
AppResult<WorkbenchState> load_workbench(const std::filesystem::path& path);

// Saves the state with schema_version 1 through write_json_atomically.
// Settings holding a non-finite float are refused with Validation before
// anything is written; other failures are Storage. The caller holds the
// store lock (store_lock.hpp).
AppResult<void> write_workbench(const std::filesystem::path& path, WorkbenchState state);

// The loaded state, or on failure the all-default state with schema_version 0
// (read only, never written); the error is dropped.
WorkbenchState workbench_or_default(AppResult<WorkbenchState> loaded);

}  // namespace velkanter::store
