// The SFTP client's reply stream: the channel's bytes cut into replies and
// each handed to the request with its id, as the client's reader does it.
// The input is a header and then the stream:
//   byte 0   bit 0: the handshake waits for the version reply
//            bits 1-4: how many requests wait (ids 0 to n-1)
//   byte 1   picks the sizes of the reads the stream arrives in
// Replies for ids nobody waits for, a second reply for one id and a reply of
// another type than asked all come from the stream. The same stream, read
// whole and read in small pieces, must settle every request the same way; a
// request is settled at most once, with a reply that bears its own id, and
// once the stream breaks none waits any more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "sftp/sftp_client_core.hpp"

using namespace velkanter;
using sftp::SftpClient;

namespace {

struct Stream {
  std::shared_ptr<SftpClient::Core> core;
  std::shared_ptr<SftpClient::Pending> version;
  std::vector<std::shared_ptr<SftpClient::Pending>> requests;
};

Stream waiting_stream(const asio::any_io_executor& executor, bool handshake, unsigned requests) {
  Stream stream;
  stream.core = std::make_shared<SftpClient::Core>(executor, nullptr);
  if (handshake) {
    stream.version = std::make_shared<SftpClient::Pending>(executor);
    stream.core->version_waiter = stream.version;
  }
  for (std::uint32_t id = 0; id < requests; ++id) {
    auto pending = std::make_shared<SftpClient::Pending>(executor);
    pending->id = id;
    stream.core->waiting.emplace(id, pending);
    stream.requests.push_back(std::move(pending));
  }
  return stream;
}

// Feeds `bytes` in reads of the sizes `next_size` gives, as the reader does
// until the stream breaks.
template <class Sizes>
void feed(Stream& stream, std::string_view bytes, Sizes next_size) {
  std::string buffer;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), next_size());
    if (!stream.core->take_framed(buffer, bytes.substr(0, size))) return;
    bytes.remove_prefix(size);
  }
}

std::string names_text(const std::vector<sftp::NameEntry>& names) {
  std::string text;
  for (const auto& entry : names) {
    text += entry.name + '\0' + entry.long_name + '\0' + std::to_string(entry.attributes.size.value_or(0)) + '\0' +
            std::to_string(entry.attributes.permissions.value_or(0)) + '\n';
  }
  return text;
}

// How one request was settled, as text, for comparing two runs.
std::string settled_text(const SftpClient::Pending& pending) {
  if (!pending.outcome) return "waiting";
  const auto& outcome = *pending.outcome;
  if (!outcome) return "failed " + outcome.error().text;
  const sftp::Reply& reply = *outcome;
  return "reply " + std::to_string(static_cast<int>(reply.type)) + " id " + std::to_string(reply.id) + " status " +
         std::to_string(reply.status.code) + " " + reply.status.message + " handle " + reply.handle + " data " +
         reply.data + " names " + names_text(reply.names) + " size " +
         std::to_string(reply.attributes.size.value_or(0));
}

std::string settled_text(const Stream& stream) {
  std::string text = stream.version ? "version: " + settled_text(*stream.version) + "\n" : "";
  for (const auto& pending : stream.requests) {
    text += std::to_string(pending->id) + ": " + settled_text(*pending) + "\n";
  }
  return text + (stream.core->broken ? "broken: " + stream.core->broken->text : "open");
}

// A settled request has rung its bell once and left the waiting map; one
// that waits has neither. A reply bears the request's own id.
void check_settlement(const Stream& stream, SftpClient::Pending& pending, bool is_version) {
  const std::string text = settled_text(pending);
  int rings = 0;
  while (pending.bell.try_receive([](auto, bool) {})) {
    ++rings;
  }
  if (rings != (pending.outcome ? 1 : 0)) fuzz::property_failed("a request rang other than once", text, "");
  const bool still_waits = is_version ? stream.core->version_waiter != nullptr
                                      : stream.core->waiting.count(pending.id) != 0;
  if (still_waits == pending.outcome.has_value()) {
    fuzz::property_failed("a request is settled and waiting, or neither", text, "");
  }
  if (stream.core->broken && !pending.outcome) fuzz::property_failed("a request waits on a broken stream", text, "");
  if (!is_version && pending.outcome && *pending.outcome && (*pending.outcome)->id != pending.id) {
    fuzz::property_failed("a request got another's reply", text, std::to_string(pending.id));
  }
}

void check(const Stream& stream) {
  if (stream.version) check_settlement(stream, *stream.version, true);
  for (const auto& pending : stream.requests) check_settlement(stream, *pending, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool handshake = (data[0] & 1) != 0;
  const unsigned requests = (data[0] >> 1) & 0x0f;
  const std::uint8_t split = data[1];
  const std::string_view bytes = fuzz::as_text(data + 2, size - 2);

  asio::io_context context;
  Stream whole = waiting_stream(context.get_executor(), handshake, requests);
  feed(whole, bytes, [] { return SIZE_MAX; });
  // Reads of 1 to 16 bytes in a pattern the second header byte picks, so
  // that a length field and a body are cut at every place.
  Stream pieces = waiting_stream(context.get_executor(), handshake, requests);
  std::uint32_t state = split | 0x100u;
  feed(pieces, bytes, [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>((state >> 16) % 16 + 1);
  });

  const std::string settled_whole = settled_text(whole);
  const std::string settled_pieces = settled_text(pieces);
  if (settled_whole != settled_pieces) {
    fuzz::property_failed("the stream read in pieces settles otherwise than read whole", settled_whole,
                          settled_pieces);
  }
  check(whole);
  check(pieces);
  return 0;
}
