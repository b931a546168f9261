/*
 * Fills the shared connection slot on demand and closes a request's channel once the request is
 * done with it.
 */
#include "sessions/monitor_slot.hpp"

#include "sessions/secondary_connection.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::sessions {

asio::awaitable<AppResult<std::shared_ptr<ssh::SshConnection>>> filled_secondary_connection(
    MonitorAccess& slot, std::shared_ptr<SshSession> session) {
  if (*slot) co_return *slot;
  const auto executor = co_await asio::this_coro::executor;
  auto connected = co_await connect_secondary_client(executor, std::move(session));
  if (!connected) co_return fail(std::move(connected).error());
  *slot = *connected;
  // The slot keeps its own pointer, so the connection outlives this request and the next one finds
  // it there.
  co_return std::move(*connected);
}

asio::awaitable<void> release_request_channel(std::shared_ptr<ssh::SshChannel> channel) {
  if (!channel) co_return;
  co_await channel->close();
  channel.reset();
}

}  // namespace velkanter::sessions
