#pragma once
// The client's side of a SOCKS5 handshake (no authentication, CONNECT only),
// read as a state machine over exact byte counts: the reader says how many
// bytes its next step takes, and takes exactly that many, so that nothing
// the client sends after its request is ever read here. Bytes go in, replies
// come out; the socket belongs to the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::forwarding::socks5 {

enum class ReplyCode : std::uint8_t {
  Succeeded = 0x00,
  ConnectionRefused = 0x05,
  CommandNotSupported = 0x07,
  AddressTypeNotSupported = 0x08,
};

// Ten bytes: version 5, the code, reserved 0, address type 1, 0.0.0.0, port 0.
std::string reply_bytes(ReplyCode code);

// "无效域名" for bytes that are not UTF-8 or that hold a NUL (the name goes
// on as a C string, which would end at the NUL and name another host).
AppResult<std::string> parse_socks_domain(std::string_view bytes);

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

class RequestReader {
 public:
  // What the caller does after a step: write `reply` to the client when it
  // is not empty, then stop with `error` when there is one.
  struct Outcome {
    std::string reply;
    std::optional<AppError> error;
  };

  // The number of bytes the next step takes; 0 once the request is read or
  // the handshake failed.
  std::size_t wanted() const { return failed_ || step_ == Step::Done ? 0 : wanted_; }
  // Takes exactly wanted() bytes.
  Outcome feed(std::string_view bytes);

  bool done() const { return step_ == Step::Done && !failed_; }
  const Target& target() const { return target_; }

 private:
  enum class Step { Greeting, Methods, Request, Ipv4, DomainLength, Domain, Ipv6, Port, Done };

  void expect(Step step, std::size_t count);
  Outcome refuse(AppError error, std::string reply = {});
  Outcome take_request(std::string_view bytes);
  Outcome take_host(std::string host);

  Step step_ = Step::Greeting;
  std::size_t wanted_ = 2;
  bool failed_ = false;
  Target target_;
};

}  // namespace velkanter::forwarding::socks5
