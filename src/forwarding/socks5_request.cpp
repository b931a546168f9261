#include "forwarding/socks5_request.hpp"

#include "core/asio.hpp"

#include "platform/unicode.hpp"

namespace velkanter::forwarding::socks5 {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kDomain = 3;
constexpr std::uint8_t kIpv6 = 4;

std::uint8_t byte_at(std::string_view bytes, std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); }

// No authentication, whatever the client offered.
std::string method_choice() { return std::string{static_cast<char>(kVersion), '\0'}; }

}  // namespace

std::string reply_bytes(ReplyCode code) {
  std::string reply(10, '\0');
  reply[0] = static_cast<char>(kVersion);
  reply[1] = static_cast<char>(code);
  reply[3] = static_cast<char>(kIpv4);
  return reply;
}

AppResult<std::string> parse_socks_domain(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) {
    return fail(AppError::validation("无效域名"));
  }
  return std::string(bytes);
}

void RequestReader::expect(Step step, std::size_t count) {
  step_ = step;
  wanted_ = count;
}

RequestReader::Outcome RequestReader::refuse(AppError error, std::string reply) {
  failed_ = true;
  return Outcome{std::move(reply), std::move(error)};
}

RequestReader::Outcome RequestReader::feed(std::string_view bytes) {
  if (bytes.size() != wanted()) return refuse(AppError::io("early eof"));
  switch (step_) {
    case Step::Greeting: {
      if (byte_at(bytes, 0) != kVersion) return refuse(AppError::validation("仅支持 SOCKS5 协议"));
      const std::size_t methods = byte_at(bytes, 1);
      if (methods > 0) {
        expect(Step::Methods, methods);
        return {};
      }
      expect(Step::Request, 4);
      return Outcome{method_choice(), std::nullopt};
    }
    case Step::Methods: expect(Step::Request, 4); return Outcome{method_choice(), std::nullopt};
    case Step::Request: return take_request(bytes);
    case Step::Ipv4: {
      asio::ip::address_v4::bytes_type raw{};
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = byte_at(bytes, i);
      return take_host(asio::ip::address_v4(raw).to_string());
    }
    case Step::DomainLength: {
      const std::size_t length = byte_at(bytes, 0);
      if (length > 0) {
        expect(Step::Domain, length);
        return {};
      }
      return take_host({});
    }
    case Step::Domain: {
      auto host = parse_socks_domain(bytes);
      if (!host) return refuse(std::move(host).error());
      return take_host(std::move(*host));
    }
    case Step::Ipv6: {
      asio::ip::address_v6::bytes_type raw{};
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = byte_at(bytes, i);
      return take_host(asio::ip::address_v6(raw).to_string());
    }
    case Step::Port:
      target_.port = static_cast<std::uint16_t>((byte_at(bytes, 0) << 8) | byte_at(bytes, 1));
      expect(Step::Done, 0);
      return {};
    case Step::Done: break;
  }
  return {};
}

// Version, command, reserved (not looked at), address type.
RequestReader::Outcome RequestReader::take_request(std::string_view bytes) {
  if (byte_at(bytes, 0) != kVersion || byte_at(bytes, 1) != kConnect) {
    return refuse(AppError::validation("SOCKS5 仅支持 CONNECT 命令"), reply_bytes(ReplyCode::CommandNotSupported));
  }
  switch (byte_at(bytes, 3)) {
    case kIpv4: expect(Step::Ipv4, 4); return {};
    case kDomain: expect(Step::DomainLength, 1); return {};
    case kIpv6: expect(Step::Ipv6, 16); return {};
    default:
      return refuse(AppError::validation("不支持的 SOCKS5 地址类型"), reply_bytes(ReplyCode::AddressTypeNotSupported));
  }
}

RequestReader::Outcome RequestReader::take_host(std::string host) {
  target_.host = std::move(host);
  expect(Step::Port, 2);
  return {};
}

}  // namespace velkanter::forwarding::socks5
