// velkanter-command-host
//
// Keeps one application state alive (the data directory chosen as at
// start-up) and runs the page's commands it reads from standard input, one a
// line: "<command> <json object of arguments>". Each answer is printed on a
// line of its own, {"ok":<value>} or {"error":<value>}, before the next line
// is read. Ends at the end of its input. For the benchmarks, which need the
// native side's sessions and forwards to outlive one command.

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/command_call.hpp"
#include "store/json_reader.hpp"

namespace velkanter {
namespace {

json::Json run_line(AppState& state, AppHandle& handle, const std::string& line) {
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string arguments_text = space == std::string::npos ? "{}" : line.substr(space + 1);
  json::Json line_answer = json::Json::object();
  auto parsed = json::Json::parse(arguments_text, nullptr, false);
  if (parsed.is_discarded()) {
    line_answer["error"] = "arguments are not JSON";
    return line_answer;
  }
  auto answered = std::make_shared<std::promise<std::pair<bool, json::Json>>>();
  auto answer = answered->get_future();
  CommandCall call = make_command_call(name, parsed, [answered](bool success, json::Json value) {
    answered->set_value({success, std::move(value)});
  });
  if (!invoke_handler(std::move(call), handle, &state)) answer_not_found(call);
  auto [success, value] = answer.get();
  line_answer[success ? "ok" : "error"] = std::move(value);
  return line_answer;
}

int run() {
  auto stores = run_startup_steps(process_environment());
  if (!stores) {
    std::fprintf(stderr, "%s\n", stores.error().message.c_str());
    return 1;
  }
  HeadlessAppHandle handle;
  PreparedStores prepared = std::move(stores).value();
  AppState state(AppStateParts{std::move(prepared.connections_path), std::move(prepared.workbench_path),
                               std::move(prepared.host_keys), std::nullopt});
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::printf("%s\n", json::render_compact(run_line(state, handle, line)).c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace velkanter

int main() { return velkanter::run(); }
