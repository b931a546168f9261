// list_directory_bench <profile id> <host key text> <directory> <rounds>
//
// Opens a session the way the page does (connect, through the dispatcher)
// against the data directory of VELKANTER_DATA_DIR, lists the directory once
// to open the SFTP channel, then lists it <rounds> more times and prints one
// line per listing: the milliseconds it took and the number of entries.

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/command_call.hpp"
#include "core/json.hpp"

namespace velkanter {
namespace {

struct Outcome {
  bool success = false;
  json::Json value;
};

Outcome call(app::AppState& state, AppHandle& handle, const std::string& name, const json::Json& arguments) {
  auto answered = std::make_shared<std::promise<Outcome>>();
  auto answer = answered->get_future();
  CommandCall command = make_command_call(name, arguments, [answered](bool success, json::Json value) {
    answered->set_value({success, std::move(value)});
  });
  if (!app::invoke_handler(std::move(command), handle, &state)) return {false, "not found"};
  return answer.get();
}

int run(const std::string& profile_id, const std::string& host_key, const std::string& directory, int rounds) {
  auto stores = app::run_startup_steps(app::process_environment());
  if (!stores) {
    std::fprintf(stderr, "start-up: %s\n", stores.error().message.c_str());
    return 1;
  }
  HeadlessAppHandle handle;
  app::PreparedStores prepared = std::move(stores).value();
  app::AppState state(app::AppStateParts{std::move(prepared.connections_path), std::move(prepared.workbench_path),
                                         std::move(prepared.host_keys), std::nullopt});
  const Outcome connected = call(state, handle, "connect",
                                 {{"profileId", profile_id}, {"hostKey", host_key}, {"remember", false},
                                  {"password", nullptr}, {"savePassword", false}});
  if (!connected.success) {
    std::fprintf(stderr, "connect: %s\n", connected.value.dump().c_str());
    return 1;
  }
  const json::Json listing = {{"sessionId", connected.value}, {"path", directory}};
  for (int round = 0; round <= rounds; ++round) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome listed = call(state, handle, "list_directory", listing);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    if (!listed.success) {
      std::fprintf(stderr, "list_directory: %s\n", listed.value.dump().c_str());
      return 1;
    }
    // The first listing also opens the SFTP channel.
    if (round > 0) std::printf("%.3f %zu\n", took.count(), listed.value.size());
  }
  call(state, handle, "disconnect", {{"sessionId", connected.value}});
  return 0;
}

}  // namespace
}  // namespace velkanter

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: list_directory_bench <profile id> <host key text> <directory> <rounds>\n", stderr);
    return 2;
  }
  return velkanter::run(argv[1], argv[2], argv[3], std::stoi(argv[4]));
}
