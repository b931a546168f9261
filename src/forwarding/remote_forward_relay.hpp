#pragma once
// The relay of one channel that the server opened for a remote forward: the
// channel's bytes go to the rule's local target and back.

#include "core/asio.hpp"

#include <memory>

#include "sessions/remote_forward_registry.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::forwarding {

// Counts itself on the rule's active connections while it runs. A target
// that cannot be reached ends it silently (the channel is closed). Bytes
// from the target into the channel count as sent, the others as received,
// as they flow; failures reach nobody, the rule has no error slot here.
asio::awaitable<void> remote_forward_channel_task(std::shared_ptr<ssh::SshChannel> channel,
                                                  sessions::RemoteForwardTarget target);

}  // namespace velkanter::forwarding
