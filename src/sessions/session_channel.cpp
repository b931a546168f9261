#include "sessions/session_channel.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <limits>

namespace velkanter::sessions {

std::string_view session_status_text(SessionStatus status) {
  switch (status) {
    case SessionStatus::Connecting: return "connecting";
    case SessionStatus::Authenticating: return "authenticating";
    case SessionStatus::Connected: return "connected";
    case SessionStatus::Closed: return "closed";
  }
  return "closed";
}

namespace detail {

using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct ReceiverState {
  std::uint64_t next = 0;
  // Made by the first wait, on the waiting task's executor.
  std::unique_ptr<Doorbell> bell;

  void ring() {
    if (bell) bell->try_send(asio::error_code{}, true);
  }
};

void ChannelState::trim() {
  std::uint64_t keep_from = std::numeric_limits<std::uint64_t>::max();
  for (const auto& receiver : receivers) keep_from = std::min(keep_from, receiver->next);
  if (keep_from == std::numeric_limits<std::uint64_t>::max()) keep_from = end();
  keep_from = std::max(keep_from, end() - std::min<std::uint64_t>(items.size(), kSessionChannelCapacity));
  while (first < keep_from && !items.empty()) {
    items.pop_front();
    ++first;
  }
}

void ChannelState::ring_all() {
  for (const auto& receiver : receivers) receiver->ring();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Sender

SessionSender::SessionSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

SessionSender SessionSender::open_channel() { return SessionSender(std::make_shared<detail::ChannelState>()); }

SessionSender::SessionSender(const SessionSender& other) : SessionSender(other.state_) {}

SessionSender& SessionSender::operator=(const SessionSender& other) {
  if (this != &other) {
    SessionSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SessionSender::SessionSender(SessionSender&& other) noexcept : state_(std::move(other.state_)) {}

SessionSender& SessionSender::operator=(SessionSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SessionSender::~SessionSender() { release(); }

void SessionSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ring_all();
  }
  state_.reset();
}

bool SessionSender::publish(SessionMessage message) const {
  if (!state_) return false;
  auto shared = std::make_shared<const SessionMessage>(std::move(message));
  std::lock_guard lock(state_->mutex);
  if (state_->receivers.empty()) return false;
  state_->items.push_back(std::move(shared));
  state_->trim();
  state_->ring_all();
  return true;
}

SessionReceiver SessionSender::subscribe() const {
  if (!state_) return {};
  auto self = std::make_shared<detail::ReceiverState>();
  std::lock_guard lock(state_->mutex);
  self->next = state_->end();
  state_->receivers.push_back(self);
  return SessionReceiver(state_, std::move(self));
}

std::size_t SessionSender::receiver_count() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->receivers.size();
}

// ---------------------------------------------------------------------------
// Receiver

SessionReceiver& SessionReceiver::operator=(SessionReceiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    self_ = std::move(other.self_);
  }
  return *this;
}

SessionReceiver::~SessionReceiver() { release(); }

void SessionReceiver::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    auto& receivers = channel_->receivers;
    receivers.erase(std::remove(receivers.begin(), receivers.end(), self_), receivers.end());
    channel_->trim();
  }
  channel_.reset();
  self_.reset();
}

std::optional<Received> SessionReceiver::try_receive() {
  if (!channel_) return Received{ChannelClosed{}};
  std::lock_guard lock(channel_->mutex);
  auto& channel = *channel_;
  if (self_->next < channel.first) {
    const std::uint64_t missed = channel.first - self_->next;
    self_->next = channel.first;
    return Received{MissedMessages{missed}};
  }
  if (self_->next < channel.end()) {
    SharedMessage item = channel.items[static_cast<std::size_t>(self_->next - channel.first)];
    ++self_->next;
    channel.trim();
    return Received{std::move(item)};
  }
  if (channel.senders == 0) return Received{ChannelClosed{}};
  return std::nullopt;
}

asio::awaitable<Received> SessionReceiver::receive() {
  for (;;) {
    if (auto ready = try_receive()) co_return std::move(*ready);
    if (!self_->bell) {
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      std::lock_guard lock(channel_->mutex);
      self_->bell = std::make_unique<detail::Doorbell>(executor, 1);
    }
    // A ring that came between the look above and this wait is kept by the
    // bell, so nothing published meanwhile is slept through.
    if (auto ready = try_receive()) co_return std::move(*ready);
    co_await self_->bell->async_receive(asio::use_awaitable);
  }
}

void publish_session_status(const SessionSender& sender, std::string_view session_id, SessionStatus status,
                            std::optional<std::string> message) {
  sender.publish(StatusMessage{std::string(session_id), status, std::move(message)});
}

}  // namespace velkanter::sessions
