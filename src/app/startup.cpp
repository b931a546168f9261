/*
 * Finds the data directory, fills a new one from the legacy directory and checks the stores before
 * the application state is built. The environment comes in as a lookup function, so the choice of
 * directory depends on what the caller passes. The order matters: the legacy copy acts only while
 * the data directory is missing, and the store checks create it. The first store that fails ends
 * the sequence with a StartupStop; otherwise the paths, host keys and language go on together in
 * PreparedStores.
 */
#include "app/startup.hpp"

#include <cstdlib>
#include <system_error>

#include "core/app_error.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "store/connections.hpp"
#include "store/store_lock.hpp"
#include "store/workbench.hpp"

namespace velkanter::app {

EnvironmentLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // The text is copied because the pointer from getenv belongs to the environment and may not
    // survive a later change to it.
    return std::string(value);
  };
}

namespace {

constexpr const char* kDataDirectoryName = "Velkanter";
constexpr const char* kLegacyDirectoryName = "Glenvarrow";
constexpr const char* kDefaultLanguage = "zh-CN";

std::optional<std::string> unicode_variable(const EnvironmentLookup& environment,
                                            const std::string& name) {
  auto value = environment(name);
  // A value that is not UTF-8 counts as unset, so the caller goes on to its next variable. An
  // empty value is valid UTF-8 and is returned.
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::filesystem::path base_directory(const EnvironmentLookup& environment) {
  // The first variable that is set wins, and its bytes are used without the UTF-8 test that the
  // two directory variables get.
  for (const char* name : {"LOCALAPPDATA", "HOME"}) {
    if (auto value = environment(name)) return std::filesystem::path(*value);
  }
  return ".";
}

}  // namespace

DataDirectoryChoice choose_data_directory(const EnvironmentLookup& environment) {
  for (const char* name : {"VELKANTER_DATA_DIR", "GLENVARROW_DATA_DIR"}) {
    if (auto value = unicode_variable(environment, name)) {
      return {std::filesystem::path(*value), std::nullopt};
    }
  }
  // With only HOME set, to /home/user, this gives /home/user/Velkanter as the data directory and
  // /home/user/Glenvarrow as the legacy one.
  const std::filesystem::path base = base_directory(environment);
  return {base / kDataDirectoryName, base / kLegacyDirectoryName};
}

void copy_legacy_data(const DataDirectoryChoice& choice) {
  if (!choice.legacy_directory) return;
  const std::filesystem::path& legacy = *choice.legacy_directory;
  // Even an empty data directory stops the copy, so existing data is not overwritten. It also
  // makes a repeated call harmless: once the first has created the directory, the next returns
  // here.
  if (platform::exists(choice.data_directory) || !platform::exists(legacy)) return;
  (void)platform::create_private_directories(choice.data_directory);
  std::error_code error;
  std::filesystem::directory_iterator entry(legacy, error);
  if (error) return;
  for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) return;
    // A separate error code keeps a file whose kind cannot be read from ending the loop; that
    // entry is skipped like a subdirectory, and the rest are still copied.
    std::error_code kind_error;
    if (!std::filesystem::is_regular_file(entry->path(), kind_error)) continue;
    (void)platform::copy_file_contents(entry->path(),
                                       choice.data_directory / entry->path().filename());
  }
}

std::filesystem::path instance_directory(const EnvironmentLookup& environment,
                                         const DataDirectoryChoice& choice) {
  if (auto runtime = environment("XDG_RUNTIME_DIR")) {
    const std::filesystem::path path(*runtime);
    // A relative value is passed over, since the place it names would change with the working
    // directory.
    if (path.is_absolute()) return path;
  }
  return choice.data_directory;
}

std::filesystem::path prepare_instance_directory(const EnvironmentLookup& environment,
                                                 const DataDirectoryChoice& choice) {
  std::filesystem::path directory = instance_directory(environment, choice);
  // Equal paths mean that the guard would be the one to create the data directory. With a separate
  // runtime directory the copy is left to run_startup_steps.
  if (directory == choice.data_directory) copy_legacy_data(choice);
  return directory;
}

namespace {

StartupStop stop(const char* step_message, const AppError& error) {
  return {std::string(step_message) + ": " + debug_app_error(error)};
}

AppResult<void> create_data_directory(const std::filesystem::path& data_directory) {
  // The platform call returns an error code, where a set value means failure; it is turned into
  // the application's storage error here.
  if (auto error = platform::create_private_directories(data_directory)) {
    return fail(storage_error_from_io(error));
  }
  return {};
}

// An existing directory becomes the owner's alone, as a new one is made, and
// loses what a killed save left. Both are tidying: a directory that refuses
// them still serves, and its failures show in the commands that need it.
void tidy_data_directory(const std::filesystem::path& data_directory) {
  (void)platform::restrict_directory_to_owner(data_directory);
  (void)store::remove_unfinished_saves(data_directory);
}

AppResult<void> check_connections(const std::filesystem::path& data_directory,
                                  const std::filesystem::path& connections_path) {
  // Each store check makes sure of the directory itself, so a failure there is reported under the
  // message of the step that met it.
  if (auto created = create_data_directory(data_directory); !created) return created;
  // A missing file is no error, as on a first start. When the file exists it is loaded just to
  // prove that it can be read; the content is dropped and the path is what gets passed on.
  if (!platform::exists(connections_path)) return {};
  auto loaded = store::load_database(connections_path);
  if (!loaded) return fail(std::move(loaded).error());
  return {};
}

AppResult<void> check_workbench(const std::filesystem::path& data_directory,
                                const std::filesystem::path& workbench_path) {
  if (auto created = create_data_directory(data_directory); !created) return created;
  if (!platform::exists(workbench_path)) return {};
  auto loaded = store::load_workbench(workbench_path);
  if (!loaded) return fail(std::move(loaded).error());
  return {};
}

AppResult<host_keys::KnownHostEntries> load_host_keys(const std::filesystem::path& data_directory,
                                           const std::filesystem::path& known_hosts_path) {
  if (auto created = create_data_directory(data_directory); !created) {
    return fail(std::move(created).error());
  }
  // Unlike the two checks above, the loaded entries are kept, as they fill the KnownHostStore.
  return host_keys::load_known_hosts(known_hosts_path);
}

std::string language_setting(const std::filesystem::path& workbench_path) {
  auto loaded = store::load_workbench(workbench_path);
  // The language is not worth stopping for: a load that fails here gives the default instead of a
  // StartupStop.
  if (!loaded) return kDefaultLanguage;
  return std::move(loaded->settings.language);
}

}  // namespace

Result<PreparedStores, StartupStop> prepare_stores(const std::filesystem::path& data_directory) {
  const std::filesystem::path connections_path = data_directory / "connections.json";
  if (auto checked = check_connections(data_directory, connections_path); !checked) {
    return unexpected(stop("无法初始化本地连接数据库", checked.error()));
  }
  // Tidying comes after the first check because that check has made sure the directory exists, and
  // before the workbench and host key files are read.
  tidy_data_directory(data_directory);
  const std::filesystem::path workbench_path = data_directory / "workbench.json";
  if (auto checked = check_workbench(data_directory, workbench_path); !checked) {
    return unexpected(stop("无法初始化工作台配置数据库", checked.error()));
  }
  const std::filesystem::path known_hosts_path = data_directory / "known_hosts";
  auto entries = load_host_keys(data_directory, known_hosts_path);
  if (!entries) return unexpected(stop("无法初始化主机密钥数据库", entries.error()));
  // The entries are moved into the store together with their path. The workbench is loaded a
  // second time for the language, since its check kept nothing.
  return PreparedStores{connections_path, workbench_path,
                        host_keys::KnownHostStore(known_hosts_path, std::move(entries).value()),
                        language_setting(workbench_path)};
}

Result<PreparedStores, StartupStop> run_startup_steps(const EnvironmentLookup& environment) {
  const DataDirectoryChoice choice = choose_data_directory(environment);
  // This must come before prepare_stores, which would create the directory and so turn the copy
  // into a no-op.
  copy_legacy_data(choice);
  return prepare_stores(choice.data_directory);
}

}  // namespace velkanter::app
