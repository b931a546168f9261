#include "ssh/authentication.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/runtime.hpp"
#include "keys/key_read_failure.hpp"
#include "keys/private_key.hpp"

namespace velkanter::ssh {

namespace {

AppResult<void> judge(AppResult<AuthOutcome> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  // A partial success still leaves the user unauthenticated: the list of
  // methods the server would take next is not pursued.
  if (*outcome != AuthOutcome::Success) return fail(AppError::authentication_failed());
  return {};
}

asio::awaitable<AppResult<void>> authenticate_with_password(SshConnection& connection,
                                                            const store::ConnectionProfile& profile,
                                                            std::optional<std::string> password) {
  if (!password) co_return fail(AppError::credential("密码未保存或无法读取"));
  keys::WipeOnExit wipe_password(*password);
  auto request = connection.authenticate_password(profile.username, *password);
  auto outcome = co_await std::move(request);
  co_return judge(std::move(outcome));
}

asio::awaitable<AppResult<void>> authenticate_with_key(SshConnection& connection,
                                                       const store::ConnectionProfile& profile,
                                                       std::optional<std::string> password) {
  if (!profile.private_key_path) co_return fail(AppError::validation("私钥路径为空"));
  std::optional<std::string> passphrase;
  if (password && !password->empty()) passphrase = std::move(password);
  // Reading and decoding (a PuTTY file's key derivation among it) blocks: on a
  // thread of its own, never on the worker that serves other commands.
  auto decode = [path = *profile.private_key_path, passphrase = std::move(passphrase)]() mutable {
    auto key = keys::read_private_key(path, passphrase);
    if (passphrase) keys::wipe(*passphrase);
    return key;
  };
  auto key = co_await run_blocking(std::move(decode));
  if (!key) co_return fail(std::move(key).error());
  // The RSA signature hash follows the server's "server-sig-algs" inside
  // libssh; a connection that has ended cannot be asked.
  if (!connection.is_open()) co_return fail(map_ssh_error(SshFailure::ended()));
  auto request = connection.authenticate_publickey(profile.username, key->get());
  auto outcome = co_await std::move(request);
  co_return judge(std::move(outcome));
}

}  // namespace

asio::awaitable<AppResult<void>> authenticate_client(std::shared_ptr<SshConnection> connection,
                                                     store::ConnectionProfile profile,
                                                     std::optional<std::string> password) {
  if (profile.auth == store::AuthMethod::Password) {
    auto work = authenticate_with_password(*connection, profile, std::move(password));
    co_return co_await std::move(work);
  }
  auto work = authenticate_with_key(*connection, profile, std::move(password));
  co_return co_await std::move(work);
}

}  // namespace velkanter::ssh
