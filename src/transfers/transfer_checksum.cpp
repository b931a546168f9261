/*
 * Checks a transferred file by comparing the SHA-256 of the local copy with the one a shell script
 * computes on the server. check_transfer_checksum runs both sides at once: the local file is
 * hashed through run_blocking, while the remote path joins a RemoteDigestLine. There one asker at
 * a time takes a batch from the front of the queue, runs a single script for it, hands the other
 * members their lines and passes the turn on. The script and remote_digest_lines depend on each
 * other: one mark, then one line for each path in the order given. A failed local digest is an
 * error, but a server that gives no digest only leaves the verdict undecided.
 */
#include "transfers/transfer_checksum.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/runtime.hpp"
#include "ops/ops_runner.hpp"
#include "platform/descriptor.hpp"

namespace velkanter::transfers {

namespace {

// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr std::size_t kDigestHexLength = 64;
// Marks where the script's own output begins.
constexpr std::string_view kDigestMark = ":digests";

// For messages only; a digest shorter than ten characters comes back whole.
std::string digest_prefix(std::string_view digest) { return std::string(digest.substr(0, 10)); }

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// The length of the white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  // Reads the first byte unchecked, so callers must pass a non-empty view.
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= '\t' && byte <= '\r')) return 1;
  // The Unicode white space beyond ASCII, as UTF-8.
  static constexpr std::array<std::string_view, 19> kWide{
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

// Yields an empty view when the output is empty or all white space. The result points into
// `output` and must not outlive it.
std::string_view first_token(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t space = white_space_at(output.substr(at));
    if (space == 0) break;
    at += space;
  }
  std::size_t end = at;
  while (end < output.size() && white_space_at(output.substr(end)) == 0) ++end;
  return output.substr(at, end - at);
}

// Folds ASCII letters only, since tools may print hex digits in either case.
bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Escapes the inside only; the caller adds the outer quotes. Each quote closes the string, adds an
// escaped quote and opens it again, so it's becomes it'\''s, three characters longer.
std::string single_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Blocks the calling thread until the whole file is read; coroutines go through local_file_sha256
// instead.
AppResult<std::string> file_sha256(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(AppError::io(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::string buffer(65536, '\0');
  for (;;) {
    auto got = platform::read_full(fd.get(), buffer.data(), buffer.size());
    if (!got) return fail(AppError::io(std::strerror(got.error().value())));
    // Only a count of zero ends the loop, so a short last block is still hashed and an empty file
    // gives the digest of no bytes.
    if (*got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return to_hex(digest.data(), length);
}

asio::awaitable<AppResult<std::string>> local_file_sha256(std::string path) {
  // Named, not a temporary inside the co_await, which g++ 12 destroys at
  // the wrong time.
  auto digest = [path = std::move(path)] { return file_sha256(path); };
  AppResult<std::string> result = co_await run_blocking(std::move(digest));
  co_return result;
}

// Without a digest tool the script exits before printing the mark, which is how
// remote_digest_lines recognises that case. `all` hashes many files in one run; if that run fails,
// `one` repeats them singly and prints "-" for each file that fails, so the other files keep their
// digests and the line count still matches.
std::string remote_digest_script(const std::vector<std::string>& remote_paths) {
  // One compound command, read whole before any of it runs: the output
  // never waits on a reader that still writes the script.
  std::string script =
      "{\n"
      "if command -v sha256sum >/dev/null 2>&1; then t=sha256sum\n"
      "elif command -v shasum >/dev/null 2>&1; then t='shasum -a 256'\n"
      "else exit 0\n"
      "fi\n"
      "one() { for f; do $t <\"$f\" 2>/dev/null || echo -; done; }\n"
      "all() { o=$($t -- \"$@\" 2>/dev/null) && printf '%s\\n' \"$o\" || one \"$@\"; }\n"
      "echo " + std::string(kDigestMark) + "\n";
  // Each run of paths without a line break goes to one run of the tool; the
  // order of the lines is the order of the paths.
  bool in_run = false;
  for (const std::string& path : remote_paths) {
    const std::string quoted = " '" + single_quoted(path) + "'";
    // A path with a line break goes to `one`, which feeds the file through standard input: the
    // name never reaches the output, and the answer stays on one line. For a, then b with a break
    // in it, then d, the script calls all, one, all, in that order.
    if (path.find('\n') != std::string::npos) {
      script += (in_run ? "\none" : "one") + quoted + "\n";
      in_run = false;
    } else {
      script += (in_run ? "" : "all") + quoted;
      in_run = true;
    }
  }
  if (in_run) script += "\n";
  script += "}\n";
  return script;
}

// Each answer has one of three forms: a digest line, an empty string when the mark is absent, or
// nullopt when this file has no digest ("-" or a line that never came). The last two lead to
// different messages in verdict_of.
std::vector<std::optional<std::string>> remote_digest_lines(std::string_view output, std::size_t count) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  // Searching from the back finds the last mark, so text printed ahead of the script's output is
  // skipped. The base() of the reverse iterator is already the line after the mark.
  const auto mark = std::find(lines.rbegin(), lines.rend(), kDigestMark);
  if (mark == lines.rend()) return std::vector<std::optional<std::string>>(count, std::string());
  std::vector<std::optional<std::string>> answers;
  auto line = mark.base();
  for (std::size_t i = 0; i < count; ++i, ++line) {
    if (line >= lines.end() || *line == "-") {
      answers.emplace_back();
    } else {
      answers.emplace_back(std::string(*line));
    }
  }
  return answers;
}

ChecksumVerdict unasked_verdict(std::string_view local_digest) {
  return {std::nullopt, "本地 SHA-256: " + digest_prefix(local_digest) + "…"};
}

// The verdict is true or false only when the server's token has the length of a digest; anything
// else leaves it undecided rather than reporting a mismatch.
ChecksumVerdict checksum_verdict(std::string_view output, std::string_view local_digest) {
  std::string_view token = first_token(output);
  // GNU sha256sum marks a line whose name it escaped with a leading "\".
  if (token.size() == kDigestHexLength + 1 && token.front() == '\\') token.remove_prefix(1);
  if (token.size() != kDigestHexLength) {
    return {std::nullopt, "本地 SHA-256: " + digest_prefix(local_digest) + "…（远端无校验工具）"};
  }
  if (same_hex(token, local_digest)) return {true, "SHA-256 校验通过 (" + digest_prefix(local_digest) + "…)"};
  return {false, "SHA-256 不一致"};
}

namespace {

// The digest line of one file, or none when the server could not be asked.
asio::awaitable<std::optional<std::string>> remote_answer(const sessions::SessionRegistry& sessions, std::string session_id,
                                                          std::string remote_path) {
  std::vector<std::string> paths;
  paths.push_back(std::move(remote_path));
  auto output = co_await ops::run_ops_command(sessions, std::move(session_id), std::string(kRemoteDigestCommand),
                                                   remote_digest_script(paths));
  if (!output) co_return std::nullopt;
  co_return std::move(remote_digest_lines(*output, 1).front());
}

ChecksumVerdict verdict_of(const std::optional<std::string>& answer, std::string_view local_digest) {
  return answer ? checksum_verdict(*answer, local_digest) : unasked_verdict(local_digest);
}

// Wrapped for the parallel wait, which holds default-constructible values.
asio::awaitable<std::optional<AppResult<std::string>>> optional_local_digest(std::string path) {
  co_return co_await local_file_sha256(std::move(path));
}

}  // namespace

// Asks for this one file directly, without joining a RemoteDigestLine.
asio::awaitable<ChecksumVerdict> verify_remote_checksum(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string remote_path, std::string local_digest) {
  std::optional<std::string> answer = co_await remote_answer(sessions, std::move(session_id), std::move(remote_path));
  co_return verdict_of(answer, local_digest);
}

std::size_t RemoteDigestLine::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

// Called only by the asker whose turn it is. Requests leave in queue order, which later ties line
// i of the answer to batch[i].
std::vector<RemoteDigestLine::Request> RemoteDigestLine::take_batch() {
  static const std::size_t kScriptFrame = remote_digest_script({}).size();
  std::lock_guard lock(mutex_);
  std::vector<Request> batch;
  std::size_t script = kScriptFrame;
  std::uint64_t bytes = 0;
  while (!waiting_.empty()) {
    const Request& next = waiting_.front();
    // Its quoted form, as remote_digest_script writes it, and a little more.
    const std::size_t quotes = static_cast<std::size_t>(std::count(next.path.begin(), next.path.end(), '\''));
    // Each quote grows from one character to four, hence 3 more. The 8 covers the longest frame
    // around a path, that of `one`: a line break, the word, a space, two quotes and a closing line
    // break. So "it's" counts as 4 + 3 + 8 = 15.
    const std::size_t cost = next.path.size() + 3 * quotes + 8;
    // The first request is taken whatever its size; otherwise a file above the byte limit would
    // never leave the queue.
    if (!batch.empty() && (script + cost > kDigestScriptLimit || bytes + next.size > kDigestBatchBytes)) break;
    script += cost;
    bytes += next.size;
    batch.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return batch;
}

// Needs one entry in `lines` for each request in `batch`. Index 0 is the asker's own and is
// skipped, as ask returns it directly.
void RemoteDigestLine::deliver(std::vector<Request>& batch, std::vector<std::optional<std::string>>& lines) {
  for (std::size_t i = 1; i < batch.size(); ++i) {
    batch[i].bell->try_send(asio::error_code{}, Delivery{false, std::move(lines[i])});
  }
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    asking_ = false;
  } else {
    // The next asker stays in the queue, so its own take_batch picks it up first. asking_ stays
    // true meanwhile, and newcomers wait behind it.
    waiting_.front().bell->try_send(asio::error_code{}, Delivery{true, std::nullopt});
  }
}

asio::awaitable<std::optional<std::string>> RemoteDigestLine::ask(const sessions::SessionRegistry& sessions,
                                                                  std::string session_id, std::string remote_path,
                                                                  std::uint64_t size) {
  // Room for one message is enough, because a request is sent either its line or the turn, never
  // both. The buffer also keeps a message sent before the receive below has started.
  auto bell = std::make_shared<Bell>(co_await asio::this_coro::executor, 1);
  bool turn = false;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Request{std::move(remote_path), size, bell});
    // Queueing and claiming the turn share one lock, so a request can't slip in unseen as deliver
    // clears asking_. That flag is cleared only on an empty queue, so whoever claims the turn here
    // stands at the front.
    turn = !std::exchange(asking_, true);
  }
  if (!turn) {
    Delivery delivery = co_await bell->async_receive(asio::use_awaitable);
    if (!delivery.turn) co_return std::move(delivery.line);
  }
  // The asker is first in line, so it is first in its own batch.
  std::vector<Request> batch = take_batch();
  std::vector<std::string> paths;
  for (const Request& request : batch) paths.push_back(request.path);
  // The whole batch runs under this asker's session, so one line must serve one session only. The
  // mutex is not held during the wait, and requests arriving now go into a later batch.
  auto output = co_await ops::run_ops_command(sessions, std::move(session_id), std::string(kRemoteDigestCommand),
                                                   remote_digest_script(paths));
  // When the command fails, every member gets nullopt, so nobody is left waiting and each ends
  // with the undecided verdict.
  std::vector<std::optional<std::string>> lines =
      output ? remote_digest_lines(*output, batch.size()) : std::vector<std::optional<std::string>>(batch.size());
  std::optional<std::string> own = std::move(lines.front());
  deliver(batch, lines);
  co_return own;
}

asio::awaitable<AppResult<ChecksumVerdict>> check_transfer_checksum(RemoteDigestLine& line,
                                                                    const sessions::SessionRegistry& sessions,
                                                                    std::string session_id, std::string local_path,
                                                                    std::string remote_path, std::uint64_t size) {
  using namespace asio::experimental::awaitable_operators;
  // A failed local digest is an ordinary value here, not an exception, so it does not cancel the
  // other side: ask still finishes and serves the requests that depend on it.
  auto both = co_await (optional_local_digest(std::move(local_path)) &&
                        line.ask(sessions, std::move(session_id), std::move(remote_path), size));
  // The outer optional is always filled by now; the result inside it may still be an error.
  std::optional<AppResult<std::string>>& digest = std::get<0>(both);
  if (!*digest) co_return fail(std::move(*digest).error());
  co_return verdict_of(std::get<1>(both), **digest);
}

}  // namespace velkanter::transfers
