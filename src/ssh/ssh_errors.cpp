/*
 * Turns a failed SSH call or channel request into the AppError shown to the user, with a fixed
 * text for a lost connection.
 */
#include "ssh/ssh_errors.hpp"

namespace velkanter::ssh {

AppError map_ssh_error(const SshFailure& failure) {
  if (failure.connection_ended) return AppError::ssh("连接已断开，请重新连接");
  return AppError::ssh(failure.text);
}

AppError channel_reply_error(ChannelReplyFailure failure, std::string_view label) {
  const std::string name(label);
  switch (failure) {
    case ChannelReplyFailure::Refused: return AppError::ssh("服务器拒绝启动" + name);
    case ChannelReplyFailure::ClosedBeforeStart: return AppError::ssh(name + "通道在启动前关闭");
    case ChannelReplyFailure::Disconnected: return AppError::ssh(name + "通道已断开");
    case ChannelReplyFailure::TimedOut: return AppError::ssh(name + "启动超时，请检查服务器配置");
  }
  // Reached only by a value outside the enumerators, which then yields the bare label.
  return AppError::ssh(name);
}

}  // namespace velkanter::ssh
