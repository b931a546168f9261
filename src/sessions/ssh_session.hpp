#pragma once
// One open SSH terminal session: the connection to one server, the shell on
// it, and the slots that other parts fill on first use. The record is shared
// between the registry and every task working on it; nothing in it is ever
// replaced, only the slots change what they hold.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/output_flow.hpp"
#include "sessions/remote_forward_registry.hpp"
#include "core/async_slot.hpp"
#include "sessions/cpu_sample.hpp"
#include "sessions/monitor_slot.hpp"
#include "sessions/session_channel.hpp"
#include "sftp/sftp_client.hpp"
#include "ssh/ssh_connection.hpp"
#include "store/connections.hpp"

namespace velkanter::sessions {

struct SshSession {
  std::string id;
  store::ConnectionProfile profile;
  // The server key, in OpenSSH text form, the connection was verified
  // against; the secondary connection must see the same one.
  std::string confirmed_host_key;
  // The password or key passphrase the session authenticated with.
  std::optional<std::string> password;

  // The connection lock: held to open a channel, to send a global request
  // and to send the disconnect message.
  std::shared_ptr<AsyncSlot<std::shared_ptr<ssh::SshConnection>>> connection =
      std::make_shared<AsyncSlot<std::shared_ptr<ssh::SshConnection>>>();
  sessions::SessionSender events;
  // What the page still owes of the shell's output; the pump reads the
  // shell channel only while it owes little enough.
  std::shared_ptr<OutputFlow> output_flow = std::make_shared<OutputFlow>();
  std::shared_ptr<RemoteForwardRegistry> remote_forwards = std::make_shared<RemoteForwardRegistry>();

  // Empty until monitoring or the command runner first needs it; a failed
  // metrics request and disconnect empty it again.
  sessions::MonitorState secondary_connection;
  // The shell channel's writing side; input and resize take turns on it.
  // Its reading side belongs to the output pump alone.
  AsyncSlot<std::shared_ptr<ssh::SshChannel>> shell;
  AsyncSlot<std::shared_ptr<sftp::SftpClient>> sftp;

  // The newest CPU reading of the last good metrics request.
  std::mutex last_cpu_sample_mutex;  // "监控锁不可用"
  std::optional<CpuSample> last_cpu_sample;
};

}  // namespace velkanter::sessions
