#pragma once
// The broadcast channel of one terminal session: status changes and output,
// published by the session's tasks and read by its event forwarders.
//
// Publishing never waits. A receiver sees every item published after it
// subscribed, in order; one that falls more than `kSessionChannelCapacity`
// items behind loses the oldest and is told how many. Items published while
// nobody listens are gone at once. Receivers see the channel end when the
// last sender is gone and they have read what was kept.

#include "core/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkanter::sessions {

inline constexpr std::size_t kSessionChannelCapacity = 512;

enum class SessionStatus { Connecting, Authenticating, Connected, Closed };

std::string_view session_status_text(SessionStatus status);

struct StatusMessage {
  std::string session_id;
  SessionStatus status = SessionStatus::Connecting;
  // A reason shown to the user; none for ordinary transitions.
  std::optional<std::string> message;
};

struct OutputMessage {
  std::string session_id;
  // The bytes exactly as read, as padded standard base64.
  std::string data;
};

using SessionMessage = std::variant<StatusMessage, OutputMessage>;

// Receivers share one copy of each item, however many there are.
using SharedMessage = std::shared_ptr<const SessionMessage>;

struct MissedMessages {
  std::uint64_t count = 0;
};
struct ChannelClosed {};
using Received = std::variant<SharedMessage, MissedMessages, ChannelClosed>;

class SessionReceiver;

namespace detail {

struct ReceiverState;

struct ChannelState {
  std::mutex mutex;
  std::deque<SharedMessage> items;
  // Sequence number of items.front(); the next item gets first + size.
  std::uint64_t first = 0;
  std::size_t senders = 0;
  std::vector<std::shared_ptr<ReceiverState>> receivers;

  std::uint64_t end() const { return first + items.size(); }
  // Drops what every receiver has read and what is past the capacity.
  void trim();
  void ring_all();
};

}  // namespace detail

// One sending handle; copies count as senders of their own. A default-made
// sender belongs to no channel and publishes nowhere.
class SessionSender {
 public:
  SessionSender() = default;
  // A new channel with this one sender and no receiver.
  static SessionSender open_channel();

  SessionSender(const SessionSender& other);
  SessionSender& operator=(const SessionSender& other);
  SessionSender(SessionSender&& other) noexcept;
  SessionSender& operator=(SessionSender&& other) noexcept;
  ~SessionSender();

  // Answers whether a receiver keeps the item (without one it is gone).
  bool publish(SessionMessage message) const;
  // A receiver that starts at the current end: nothing published earlier
  // reaches it.
  SessionReceiver subscribe() const;
  std::size_t receiver_count() const;
  bool valid() const { return static_cast<bool>(state_); }

 private:
  explicit SessionSender(std::shared_ptr<detail::ChannelState> state);
  void release();

  std::shared_ptr<detail::ChannelState> state_;
};

class SessionReceiver {
 public:
  SessionReceiver() = default;
  SessionReceiver(SessionReceiver&& other) noexcept = default;
  SessionReceiver& operator=(SessionReceiver&& other) noexcept;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  // The next item, a report of missed items (after which it goes on with the
  // oldest item still kept), or the end of the channel.
  asio::awaitable<Received> receive();
  // The same without waiting; none when nothing is ready.
  std::optional<Received> try_receive();

  bool valid() const { return static_cast<bool>(channel_); }

 private:
  friend class SessionSender;
  SessionReceiver(std::shared_ptr<detail::ChannelState> channel,
                  std::shared_ptr<detail::ReceiverState> self)
      : channel_(std::move(channel)), self_(std::move(self)) {}
  void release();

  std::shared_ptr<detail::ChannelState> channel_;
  std::shared_ptr<detail::ReceiverState> self_;
};

void publish_session_status(const SessionSender& sender, std::string_view session_id,
                            SessionStatus status, std::optional<std::string> message = std::nullopt);

}  // namespace velkanter::sessions
