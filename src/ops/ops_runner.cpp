#include "ops/ops_runner.hpp"

#include "platform/unicode.hpp"
#include "sessions/monitor_slot.hpp"
#include "sessions/secondary_connection.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::ops {
namespace {

constexpr const char* kExecLabel = "命令执行";

struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_status;
};

// A channel on the slot's connection; when the connection no longer opens
// one, a new connection replaces it once and is asked instead.
asio::awaitable<AppResult<std::shared_ptr<ssh::SshChannel>>> open_runner_channel(sessions::MonitorAccess& slot,
                                                                            std::shared_ptr<sessions::SshSession> session) {
  auto connection = co_await filled_secondary_connection(slot, session);
  if (!connection) co_return fail(std::move(connection).error());
  auto channel = co_await (*connection)->open_session_channel();
  if (channel) co_return channel;
  const auto executor = co_await asio::this_coro::executor;
  auto renewed = co_await connect_secondary_client(executor, std::move(session));
  if (!renewed) co_return fail(std::move(renewed).error());
  *slot = *renewed;
  co_return co_await (*renewed)->open_session_channel();
}

// Reads until the channel closes (the exit status may follow EOF), the
// standard output is full, or the time is up.
asio::awaitable<AppResult<CommandOutput>> read_command_output(ssh::SshChannel& channel) {
  const auto deadline = ssh::SteadyClock::now() + kOpsOutputLimit;
  CommandOutput output;
  for (;;) {
    std::optional<ssh::ChannelMessage> message = co_await channel.read_until(deadline);
    if (!message) co_return fail(AppError::ssh("远程命令执行超时"));
    switch (message->kind) {
      case ssh::ChannelMessage::Kind::Data:
        if (output.out.size() + message->data.size() > kOpsStdoutCap) co_return output;
        output.out += message->data;
        break;
      case ssh::ChannelMessage::Kind::ExtendedData:
        if (output.err.size() + message->data.size() <= kOpsStderrCap) output.err += message->data;
        break;
      case ssh::ChannelMessage::Kind::ExitStatus:
        output.exit_status = message->exit_status;
        break;
      case ssh::ChannelMessage::Kind::Close:
      case ssh::ChannelMessage::Kind::Ended:
        co_return output;
      case ssh::ChannelMessage::Kind::Eof:
      case ssh::ChannelMessage::Kind::ExitSignal:
        break;
    }
  }
}

AppResult<std::string> command_answer(const CommandOutput& output) {
  const bool failed = output.exit_status && *output.exit_status != 0;
  if (failed && output.out.empty()) {
    if (output.err.empty()) return std::string();
    return fail(AppError::ssh(platform::trim_white_space(platform::to_valid_utf8(output.err))));
  }
  return platform::to_valid_utf8(output.out);
}

asio::awaitable<AppResult<std::string>> exec_and_read(ssh::SshChannel& channel, std::string command, std::string input) {
  auto started = co_await channel.request_exec(std::move(command), kExecLabel);
  if (!started) co_return fail(std::move(started).error());
  if (!input.empty()) {
    if (auto written = co_await channel.write(std::move(input)); !written) co_return fail(std::move(written).error());
    if (auto ended = co_await channel.send_eof(); !ended) co_return fail(std::move(ended).error());
  }
  auto output = co_await read_command_output(channel);
  if (!output) co_return fail(std::move(output).error());
  co_return command_answer(*output);
}

}  // namespace

asio::awaitable<AppResult<std::string>> run_ops_command(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string command) {
  co_return co_await run_ops_command(sessions, std::move(session_id), std::move(command), std::string());
}

asio::awaitable<AppResult<std::string>> run_ops_command(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string command, std::string input) {
  auto session = get_session(sessions, session_id);
  if (!session) co_return fail(std::move(session).error());
  sessions::MonitorAccess slot = co_await (*session)->secondary_connection.lock();
  auto channel = co_await open_runner_channel(slot, *session);
  if (!channel) co_return fail(std::move(channel).error());
  auto answer = co_await exec_and_read(**channel, std::move(command), std::move(input));
  co_await sessions::release_request_channel(std::move(*channel));
  co_return answer;
}

}  // namespace velkanter::ops
