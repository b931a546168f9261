#pragma once
// How failures of the SSH library and of channel requests reach the page.

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::ssh {

// A failure as the connection saw it, before it becomes an AppError.
struct SshFailure {
  // The connection no longer takes messages: it was closed or lost.
  bool connection_ended = false;
  // The library's own description, used when the connection is still up.
  std::string text;

  static SshFailure ended() { return {true, {}}; }
  static SshFailure library(std::string text) { return {false, std::move(text)}; }
};

// Ssh "连接已断开，请重新连接" for an ended connection, else Ssh with the
// library's text.
AppError map_ssh_error(const SshFailure& failure);

// How a request sent with want-reply ended when it was not accepted.
enum class ChannelReplyFailure {
  Refused,           // the server answered with a failure
  ClosedBeforeStart, // EOF or close on the channel before the answer
  Disconnected,      // the connection ended before the answer
  TimedOut,          // no answer within the reply time limit
};

// The Ssh error for a channel request named by `label` ("终端", "Shell",
// "SFTP", ...).
AppError channel_reply_error(ChannelReplyFailure failure, std::string_view label);

}  // namespace velkanter::ssh
