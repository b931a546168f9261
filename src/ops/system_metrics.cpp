#include "ops/system_metrics.hpp"

#include "platform/unicode.hpp"
#include "sessions/monitor_slot.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::ops {
namespace {

struct ScriptOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_status;
};

// Reads until the end marker, EOF, close or the end of the channel.
asio::awaitable<AppResult<ScriptOutput>> read_script_output(ssh::SshChannel& channel) {
  const auto deadline = ssh::SteadyClock::now() + kMetricsReadLimit;
  ScriptOutput output;
  for (;;) {
    std::optional<ssh::ChannelMessage> message = co_await channel.read_until(deadline);
    if (!message) co_return fail(AppError::ssh("读取服务器资源超时"));
    switch (message->kind) {
      case ssh::ChannelMessage::Kind::Data:
        if (output.out.size() + message->data.size() > kMetricsStdoutCap) {
          co_return fail(AppError::ssh("服务器监控输出异常"));
        }
        output.out += message->data;
        // The whole buffer each time: the marker may span two pieces.
        if (output.out.find(kMetricsEndMarker) != std::string::npos) co_return output;
        break;
      case ssh::ChannelMessage::Kind::ExtendedData: {
        const std::size_t room = kMetricsStderrCap - output.err.size();
        output.err.append(message->data, 0, std::min(room, message->data.size()));
        break;
      }
      case ssh::ChannelMessage::Kind::ExitStatus:
        output.exit_status = message->exit_status;
        break;
      case ssh::ChannelMessage::Kind::Eof:
      case ssh::ChannelMessage::Kind::Close:
      case ssh::ChannelMessage::Kind::Ended:
        co_return fail(AppError::ssh("服务器资源采集未完成，将自动重试"));
      case ssh::ChannelMessage::Kind::ExitSignal:
        break;
    }
  }
}

asio::awaitable<AppResult<ScriptOutput>> run_script(ssh::SshChannel& channel) {
  std::string script(kMetricsScript);
  auto started = co_await channel.request_exec(std::move(script), "资源监控");
  if (!started) co_return fail(std::move(started).error());
  co_return co_await read_script_output(channel);
}

std::optional<sessions::CpuSample> stored_sample(sessions::SshSession& session) {
  std::lock_guard lock(session.last_cpu_sample_mutex);
  return session.last_cpu_sample;
}

void store_sample(sessions::SshSession& session, sessions::CpuSample sample) {
  std::lock_guard lock(session.last_cpu_sample_mutex);
  session.last_cpu_sample = sample;
}

asio::awaitable<AppResult<SystemMetrics>> collect(sessions::MonitorAccess& slot, std::shared_ptr<sessions::SshSession> session) {
  auto channel = co_await (*slot)->open_session_channel();
  if (!channel) co_return fail(std::move(channel).error());
  auto output = co_await run_script(**channel);
  co_await sessions::release_request_channel(std::move(*channel));
  if (!output) co_return fail(std::move(output).error());
  auto reading = read_metrics_output(output->out, output->exit_status, output->err, stored_sample(*session));
  if (!reading) co_return fail(std::move(reading).error());
  store_sample(*session, reading->newest);
  co_return std::move(reading->metrics);
}

}  // namespace

AppResult<MetricsReading> read_metrics_output(std::string_view output, std::optional<int> exit_status,
                                              std::string_view standard_error,
                                              std::optional<sessions::CpuSample> stored_sample) {
  auto whole = metrics_output_to_text(output);
  if (!whole) return fail(std::move(whole).error());
  std::string_view text = *whole;
  text = text.substr(0, text.find(kMetricsEndMarker));
  if (exit_status && *exit_status != 0) {
    return fail(AppError::ssh("服务器资源采集失败：" +
                              platform::trim_white_space(platform::to_valid_utf8(standard_error))));
  }
  if (!metrics_text_complete(text)) {
    return fail(AppError::ssh("服务器资源数据不完整，请确认 Linux 的 /proc 和 df 命令可用"));
  }
  const AssembledMetrics assembled = assemble_metrics_text(text);
  std::optional<sessions::CpuSample> previous = stored_sample;
  if (assembled.processor_lines.size() >= 2) {
    auto first = parse_cpu_sample(assembled.processor_lines.front());
    if (!first) return fail(std::move(first).error());
    previous = *first;
  }
  auto metrics = parse_system_metrics(assembled.text, previous);
  if (!metrics) return fail(std::move(metrics).error());
  auto newest = parse_cpu_sample(assembled.processor_lines.empty() ? std::string() : assembled.processor_lines.back());
  if (!newest) return fail(std::move(newest).error());
  return MetricsReading{std::move(*metrics), *newest};
}

asio::awaitable<AppResult<SystemMetrics>> system_metrics(const sessions::SessionRegistry& sessions, std::string session_id) {
  auto session = get_session(sessions, session_id);
  if (!session) co_return fail(std::move(session).error());
  sessions::MonitorAccess slot = co_await (*session)->secondary_connection.lock();
  auto connection = co_await filled_secondary_connection(slot, *session);
  if (!connection) co_return fail(std::move(connection).error());
  auto metrics = co_await collect(slot, *session);
  // The next request, of either user, connects anew.
  if (!metrics) slot->reset();
  co_return metrics;
}

}  // namespace velkanter::ops
