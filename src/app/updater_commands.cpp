/*
 * Runs the page's updater commands on detached threads and turns their results into answers and
 * progress events. route_updater_command picks the work and moves the Answer into a thread, which
 * blocks SIGPIPE, calls the updater and settles the answer. During a download ProgressEvents
 * gathers chunk lengths and emits them under the record's handle. Installing follows a successful
 * download or runs by itself.
 */
#include "app/updater_commands.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_context.hpp"
#include "updater/executable_install.hpp"

namespace velkanter::app {
namespace {

// The first applies when the page names no usable limit; the second caps what it may ask for.
constexpr std::chrono::milliseconds kDefaultCheckLimit{15000};
constexpr std::chrono::milliseconds kLongestCheckLimit{120000};
// Chunks are reported in steps of at least this much, so that a large
// package does not send the page an event per network read.
constexpr std::size_t kProgressStep = 256 * 1024;

// A missing rid, a string or a negative number gives no handle; arguments that are not an object
// are ruled out before the lookup.
std::optional<std::uint64_t> handle_member(const json::Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find("rid");
  if (found == arguments.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::chrono::milliseconds check_limit(const json::Json& arguments) {
  if (!arguments.is_object()) return kDefaultCheckLimit;
  const auto found = arguments.find("timeoutMs");
  if (found == arguments.end() || !found->is_number_unsigned()) return kDefaultCheckLimit;
  const auto given = std::chrono::milliseconds(found->get<std::uint64_t>());
  // A timeoutMs of 500 becomes 1000 and 300000 becomes 120000, while 20000 passes unchanged.
  return std::clamp(given, std::chrono::milliseconds(1000), kLongestCheckLimit);
}

json::Json offer_json(const std::optional<updater::UpdateOffer>& offer) {
  // No offer becomes JSON null, so the page sees a successful check, not an error.
  if (!offer) return nullptr;
  return json::Json{{"handle", offer->handle},
                    {"currentVersion", offer->current_version},
                    {"version", offer->version},
                    {"notes", offer->notes},
                    {"date", offer->date}};
}

// Sums the chunks between events and always reports the remainder before
// the finish, so that the page's count ends at the package's size.
class ProgressEvents {
 public:
  ProgressEvents(AppHandle& handle, std::uint64_t record) : handle_(handle), record_(record) {}

  // Both callbacks capture this, so the ProgressEvents must outlive the observer's use. With
  // chunks of 100 KiB the third brings the sum to 300 KiB, past the 256 KiB step, and one event
  // reports all 307200 bytes.
  updater::FetchObserver observer() {
    return updater::FetchObserver{
        [this](std::optional<std::uint64_t> total) {
          json::Json payload{{"rid", record_}, {"event", "started"}};
          payload["contentLength"] = total ? json::Json(*total) : json::Json(nullptr);
          handle_.emit(kUpdaterProgressEvent, std::move(payload));
        },
        [this](std::size_t length) {
          unreported_ += length;
          if (unreported_ >= kProgressStep) flush();
        }};
  }

  void finish() {
    flush();
    handle_.emit(kUpdaterProgressEvent, json::Json{{"rid", record_}, {"event", "finished"}});
  }

 private:
  void flush() {
    if (unreported_ == 0) return;
    handle_.emit(kUpdaterProgressEvent,
                 json::Json{{"rid", record_}, {"event", "progress"}, {"chunkLength", unreported_}});
    unreported_ = 0;
  }

  AppHandle& handle_;
  std::uint64_t record_;
  std::size_t unreported_ = 0;
};

Result<void, std::string> download(updater::Updater& service, AppHandle& handle,
                                   std::uint64_t record) {
  ProgressEvents events(handle, record);
  auto downloaded = service.download(record, events.observer());
  // A failed download gets no finished event; the rejected answer tells the page instead.
  if (downloaded) events.finish();
  return downloaded;
}

Result<void, std::string> install(updater::Updater& service, std::uint64_t record) {
  auto executable = updater::running_executable();
  if (!executable) return unexpected(std::move(executable).error());
  return service.install(record, *executable);
}

void answer_with(Answer& answer, const Result<void, std::string>& outcome) {
  if (outcome) {
    answer.succeed(nullptr);
  } else {
    answer.reject(outcome.error());
  }
}

// A peer that closes its end mid-transfer must fail the write, not end the
// program: the thread keeps SIGPIPE blocked.
void block_broken_pipe_signal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

template <class Work>
void run_apart(Answer& answer, Work work) {
  // The thread takes the Answer with it and leaves the caller's empty, so the caller's destructor
  // does not reject the call. If work ends without answering, the moved one rejects it on
  // destruction.
  std::thread([answer = std::move(answer), work = std::move(work)]() mutable {
    block_broken_pipe_signal();
    work(answer);
  }).detach();
}

}  // namespace

std::shared_ptr<updater::Updater> make_builtin_updater(const UpdaterConfig& config) {
  updater::UpdaterSettings settings;
  settings.endpoints = config.endpoints;
  settings.public_key = config.public_key;
  settings.current_version = std::string(kAppVersion);
  return std::make_shared<updater::Updater>(std::move(settings));
}

bool route_updater_command(std::string_view command, const json::Json& arguments,
                           std::shared_ptr<updater::Updater> service, AppHandle& handle,
                           Answer& answer) {
  if (command == "check") {
    const auto limit = check_limit(arguments);
    run_apart(answer, [service, limit](Answer& answer) {
      auto offer = service->check(limit);
      if (offer) {
        answer.succeed(offer_json(*offer));
      } else {
        answer.reject(offer.error());
      }
    });
    return true;
  }
  // Decided before the answer is touched, so the caller can still answer an unknown command.
  if (command != "download" && command != "install" && command != "download_and_install") {
    return false;
  }
  const auto record = handle_member(arguments);
  if (!record) {
    answer.reject("rid missing for command plugin:updater|" + std::string(command));
    return true;
  }
  // Copied because the thread may run after the text behind the view is gone. The shared pointer
  // keeps service alive likewise, but handle is only a reference and must outlive the thread.
  const std::string name(command);
  run_apart(answer, [service, &handle, record = *record, name](Answer& answer) {
    Result<void, std::string> outcome;
    // The outcome starts as success, so install alone skips the download and goes on; after a
    // failed download nothing is installed.
    if (name != "install") outcome = download(*service, handle, record);
    if (outcome && name != "download") outcome = install(*service, record);
    answer_with(answer, outcome);
  });
  return true;
}

void release_update_record(const json::Json& arguments, updater::Updater& service) {
  // Without a valid rid nothing is released and nothing is reported.
  if (const auto record = handle_member(arguments)) service.release(*record);
}

}  // namespace velkanter::app
