// velkanter-command-host
//
// Keeps one application state alive (the data directory chosen as at
// start-up) and runs the page's commands it reads from standard input, one a
// line: "<command> <json object of arguments>". Each answer is printed on a
// line of its own, {"ok":<value>} or {"error":<value>}, before the next line
// is read. Ends at the end of its input. For the benchmarks, which need the
// native side's sessions and forwards to outlive one command.
//
// With "--events", every event the native side emits is printed too, as it
// happens, on a line {"event":<name>,"payload":<value>,"at":<ms>} of its own
// between the answers ("at": milliseconds of the steady clock when it was
// emitted); without it, events are kept in memory and never shown.

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/command_call.hpp"
#include "core/json.hpp"

namespace velkanter {
namespace {

// Answers and events come from different threads: one line at a time.
std::mutex output_mutex;

void print_line(const json::Json& line) {
  const std::string text = json::render_compact(line);
  std::lock_guard lock(output_mutex);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

class PrintingAppHandle final : public AppHandle {
 public:
  void request_exit(int) override {}
  bool has_main_window() const override { return false; }
  void hide_main_window() override {}
  void show_main_window() override {}
  void emit(std::string_view event, json::Json payload) override {
    json::Json line = json::Json::object();
    line["event"] = std::string(event);
    line["payload"] = std::move(payload);
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    line["at"] = std::chrono::duration<double, std::milli>(since_start).count();
    print_line(line);
  }
};

json::Json run_line(app::AppState& state, AppHandle& handle, const std::string& line) {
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
  if (!app::invoke_handler(std::move(call), handle, &state)) app::answer_not_found(call);
  auto [success, value] = answer.get();
  line_answer[success ? "ok" : "error"] = std::move(value);
  return line_answer;
}

int run(bool print_events) {
  auto stores = app::run_startup_steps(app::process_environment());
  if (!stores) {
    std::fprintf(stderr, "%s\n", stores.error().message.c_str());
    return 1;
  }
  HeadlessAppHandle kept;
  PrintingAppHandle printed;
  AppHandle& handle = print_events ? static_cast<AppHandle&>(printed) : kept;
  app::PreparedStores prepared = std::move(stores).value();
  app::AppState state(app::AppStateParts{std::move(prepared.connections_path), std::move(prepared.workbench_path),
                                         std::move(prepared.host_keys), std::nullopt});
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    print_line(run_line(state, handle, line));
  }
  return 0;
}

}  // namespace
}  // namespace velkanter

int main(int argc, char** argv) {
  const bool print_events = argc > 1 && std::string_view(argv[1]) == "--events";
  return velkanter::run(print_events);
}
