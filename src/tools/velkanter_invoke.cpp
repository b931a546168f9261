// velkanter-invoke <command> ['<json args>']
//
// Runs one page command against the data directory that the application
// would use (VELKANTER_DATA_DIR and the rest, as at start-up), without a
// window, and prints its answer on one line: {"ok":<value>} or
// {"error":<value>}. Exit code 0 on success, 1 on failure, 2 for a malformed
// command line or a command that is not found.

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "core/app_handle.hpp"
#include "app/app_state.hpp"
#include "core/command_arguments.hpp"
#include "core/command_call.hpp"
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "core/json.hpp"

namespace velkanter::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Outcome {
  bool success = false;
  json::Json value;
};

int usage() {
  std::fputs("usage: velkanter-invoke <command> ['<json object of arguments>']\n", stderr);
  return kExitUsage;
}

void print_outcome(const Outcome& outcome) {
  json::Json line = json::Json::object();
  line[outcome.success ? "ok" : "error"] = outcome.value;
  std::printf("%s\n", json::render_compact(line).c_str());
}

int run(const std::string& name, const json::Json& arguments) {
  auto stores = app::run_startup_steps(app::process_environment());
  if (!stores) {
    print_outcome({false, json::Json(stores.error().message)});
    return kExitFailed;
  }
  auto answered = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> answer = answered->get_future();
  // Outlives the state: tasks on the state's runtime may still use it.
  HeadlessAppHandle handle;
  bool handled = false;
  Outcome outcome;
  {
    app::PreparedStores prepared = std::move(stores).value();
    app::AppState state(app::AppStateParts{std::move(prepared.connections_path), std::move(prepared.workbench_path),
                                           std::move(prepared.host_keys), std::nullopt});
    CommandCall call =
        make_command_call(name, arguments, [answered](bool success, json::Json value) {
          answered->set_value({success, std::move(value)});
        });
    handled = app::invoke_handler(std::move(call), handle, &state);
    if (!handled) app::answer_not_found(call);
    outcome = answer.get();
  }
  print_outcome(outcome);
  if (!handled) return kExitUsage;
  return outcome.success ? kExitOk : kExitFailed;
}

}  // namespace
}  // namespace velkanter::tools

int main(int argc, char** argv) {
  using namespace velkanter;
  using namespace velkanter::tools;
  if (argc < 2 || argc > 3) return usage();
  const std::string arguments_text = argc == 3 ? argv[2] : "{}";
  // The strict reader keeps repeated members, so that a member given twice
  // is refused as the window refuses it.
  const auto parsed = json::Document::parse(arguments_text);
  if (!parsed || parsed->root().kind != json::Node::Kind::Object) return usage();
  auto arguments = arguments_without_repeats(argv[1], parsed->root());
  if (!arguments) {
    print_outcome({false, json::Json(std::move(arguments).error())});
    return kExitFailed;
  }
  return run(argv[1], *arguments);
}
