/*
 * Assembles the start-up configuration from the embedded assets and the update settings fixed at
 * compile time. The own-thread entry point starts a thread whose body runs the plain builder and
 * leaves either the context or a failure flag in a job on the caller's stack. The caller joins
 * before it reads the job, so the job needs no lock and outlives the thread.
 */
#include "app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "app/assets.hpp"

namespace velkanter::app {
namespace {

constexpr std::size_t kContextThreadStack = 8388608;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Width and height from a PNG's header chunk; none when it is no PNG.
std::optional<std::pair<int, int>> png_size(const std::string& png) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The fixed start of a PNG takes 24 bytes: 8 of signature, 4 of chunk length, 4 of chunk type,
  // then width at offset 16 and height at 20.
  if (png.size() < 24) return std::nullopt;
  for (std::size_t i = 0; i < sizeof kSignature; ++i) {
    if (static_cast<unsigned char>(png[i]) != kSignature[i]) return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    // Bytes 00 00 01 00 give 256. Without the unsigned casts, a byte from 0x80 up could
    // sign-extend and spoil the higher bits.
    return static_cast<int>((static_cast<unsigned char>(png[at]) << 24) |
                            (static_cast<unsigned char>(png[at + 1]) << 16) |
                            (static_cast<unsigned char>(png[at + 2]) << 8) |
                            static_cast<unsigned char>(png[at + 3]));
  };
  return std::pair{be32(16), be32(20)};
}

struct ContextJob {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_in_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  // An exception that left a thread's start function would end the process, so it becomes a flag
  // here.
  try {
    job->context = build_app_context();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Velkanter: the application context failed during its creation: %s\n",
                 failure.what());
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

std::optional<WindowIcon> embedded_window_icon() {
  for (const std::string& key : asset_keys()) {
    if (!ends_with(key, ".png") || key.find("icon") == std::string::npos) continue;
    auto png = read_asset(key);
    // A candidate that cannot be read or is no PNG only moves the search on to the next key.
    if (!png) continue;
    const auto size = png_size(*png);
    if (!size) continue;
    return WindowIcon{size->first, size->second, std::move(*png)};
  }
  return std::nullopt;
}

UpdaterConfig builtin_updater_config() {
  return UpdaterConfig{{VELKANTER_UPDATE_ENDPOINT}, VELKANTER_UPDATE_PUBKEY};
}

AppContext build_app_context() {
  AppContext context;
  context.policy = page_policy("/index.html");
  context.updater = builtin_updater_config();
  context.default_icon = embedded_window_icon();
  return context;
}

Result<AppContext, std::string> build_app_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &build_in_thread, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    return unexpected(std::string("the application context failed during its creation"));
  }
  return std::move(*job.context);
}

}  // namespace velkanter::app
