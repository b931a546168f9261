#pragma once
// One HTTPS GET into memory with libcurl: the peer's certificate and name
// verified, HTTPS alone allowed (redirects included), the body capped and
// the whole transfer under a time limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace velkanter::updater {

struct FetchOptions {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds time_limit{0};
  // Refused with this text when the body is larger than max_bytes.
  std::string oversize_text;
  // Empty trusts the system's certificate store.
  std::string ca_file;
  std::string user_agent;
};

// Told of the body as it arrives, on the fetching thread.
struct FetchObserver {
  // Once, before the first chunk (or at the end of an empty body): the
  // announced length, when the server gave one.
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::size_t length)> chunk;
};

Result<std::string, std::string> fetch_https(const std::string& url, const FetchOptions& options,
                                             const FetchObserver* observer = nullptr);

// Whether the address uses the https scheme (any letter case).
bool is_https_url(std::string_view url);

}  // namespace velkanter::updater
