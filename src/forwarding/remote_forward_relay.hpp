#pragma once
// The relay of one channel that the server opened for a remote forward: the
// channel's bytes go to the rule's local target and back.

#include "core/asio.hpp"

#include <memory>

#include "forwarding/remote_forward_registry.hpp"
#include "sessions/ssh_connection.hpp"

namespace velkanter {

// Counts itself on the rule's active connections while it runs. A target
// that cannot be reached ends it silently (the channel is closed). The byte
// counters grow only when both directions ended without an error: bytes
// from the target into the channel count as sent, the others as received.
asio::awaitable<void> remote_forward_channel_task(std::shared_ptr<sessions::SshChannel> channel,
                                                  RemoteForwardTarget target);

}  // namespace velkanter
