/*
 * Downloads one HTTPS address into memory through libcurl, with limits on size, time and
 * redirects. fetch_https sets up a handle and blocks in curl_easy_perform, while take_body
 * collects the data and reports to the observer. Both share one Transfer on the stack, which also
 * records why a download was broken off.
 */
#include "updater/https_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace velkanter::updater {
namespace {

constexpr long kMaxRedirects = 5;
constexpr std::chrono::milliseconds kConnectLimit{15000};

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const FetchObserver* observer = nullptr;
  std::string body;
  bool started = false;
  bool oversized = false;
};

// Reports the start at most once, from the first accepted block or, for an empty body, after the
// transfer. curl gives -1 for an unknown length, which is passed on as no value.
void announce_start(Transfer& transfer) {
  if (transfer.started) return;
  transfer.started = true;
  if (transfer.observer == nullptr || !transfer.observer->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  transfer.observer->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

// Called by curl for each block received. Answering fewer bytes than were offered makes curl abort
// the transfer; `oversized` tells fetch_https the reason.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* raw) {
  auto& transfer = *static_cast<Transfer*>(raw);
  const std::size_t length = size * count;
  if (!transfer.started) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Refuses on the announced length before a byte is kept. An unknown length passes and is
    // caught by the running check below.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer.options->max_bytes) {
      transfer.oversized = true;
      return 0;
    }
  }
  // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 90
  // bytes held, 10 more fit and 11 are refused.
  if (length > transfer.options->max_bytes - transfer.body.size()) {
    transfer.oversized = true;
    return 0;
  }
  announce_start(transfer);
  transfer.body.append(data, length);
  if (transfer.observer != nullptr && transfer.observer->chunk) transfer.observer->chunk(length);
  return length;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string failure_text(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
      return "下载不完整：连接在传输结束前断开";
    case CURLE_OPERATION_TIMEDOUT:
      return "网络请求超时";
    // The first address has been checked by then, so this is typically a redirect to another
    // scheme.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "只允许 HTTPS 地址";
    default:
      break;
  }
  std::string text = "网络请求失败：";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return text;
}

void configure(CURL* curl, const std::string& url, const FetchOptions& options,
               Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirect targets have a setting of their own; without it curl would also follow one to plain
  // HTTP.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // A status of 400 or above becomes an error, so a server's error page is not answered as the
  // download.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for its timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  // Connecting gets the smaller limit: 5000 ms of a 5000 ms total, but 15000 ms of a 60000 ms one.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(options.time_limit, kConnectLimit).count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

Result<std::string, std::string> fetch_https(const std::string& url, const FetchOptions& options,
                                             const FetchObserver* observer) {
  if (!is_https_url(url)) return unexpected(std::string("只允许 HTTPS 地址：") + url);
  initialise_curl_once();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return unexpected(std::string("网络请求失败：无法初始化 libcurl"));
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.options = &options;
  transfer.observer = observer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The handle keeps pointers to `transfer` and `error_buffer`, so both must live until
  // curl_easy_perform returns.
  configure(curl.get(), url, options, transfer, error_buffer);
  const CURLcode code = curl_easy_perform(curl.get());
  // Checked before the general errors, because an abort by take_body reaches here as a mere write
  // error. The second code is curl's own refusal under the same limit.
  if (transfer.oversized || code == CURLE_FILESIZE_EXCEEDED) {
    return unexpected(options.oversize_text);
  }
  if (code != CURLE_OK) return unexpected(failure_text(code, error_buffer));
  // An empty body never reaches take_body, so its start is announced here; otherwise this does
  // nothing.
  announce_start(transfer);
  return std::move(transfer.body);
}

}  // namespace velkanter::updater
