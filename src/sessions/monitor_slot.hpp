#pragma once
// The session's secondary connection as monitoring and the remote command
// runner share it. A request holds the slot for its whole length, so the
// requests of one session run one at a time, in the order they asked; it
// fills an empty slot with a new connection and opens one fresh channel
// for its one command.

#include "core/asio.hpp"

#include <memory>

#include "core/app_error.hpp"
#include "core/async_slot.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::sessions {

struct SshSession;

using MonitorState = AsyncSlot<std::shared_ptr<ssh::SshConnection>>;
using MonitorAccess = MonitorState::Access;

// The connection in the held slot; an empty slot is filled first with
// connect_secondary_client, whose failure leaves it empty.
asio::awaitable<AppResult<std::shared_ptr<ssh::SshConnection>>> filled_secondary_connection(
    MonitorAccess& slot, std::shared_ptr<SshSession> session);

// Ends a request's channel: EOF and close go out and the channel is freed,
// so that the server lets go of its session (it keeps at most MaxSessions
// per connection) instead of holding it until the connection ends.
asio::awaitable<void> release_request_channel(std::shared_ptr<ssh::SshChannel> channel);

}  // namespace velkanter::sessions
