#pragma once
// Host-key discovery: a short probe connection that takes the key the server
// presents in the key exchange, refuses it so that nothing else happens, and
// compares it with the trusted entry.

#include "core/asio.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "core/host_key_info.hpp"
#include "host_keys/known_host_store.hpp"
#include "store/connections.hpp"

namespace velkanter::ssh {

inline constexpr std::chrono::milliseconds kHostKeyProbeTimeLimit{12000};

// The presented key with code "host_key_confirmation", changed false.
// Failures: Ssh "读取服务器身份超时，请检查 SSH 服务" when nothing was decided
// within the limit; Ssh "服务器未提供主机公钥" when the attempt ended without
// a key (name not resolved, port closed, transport failure).
asio::awaitable<AppResult<HostKeyInfo>> probe_host_key(asio::any_io_executor executor,
                                                       store::ConnectionProfile profile,
                                                       std::chrono::milliseconds time_limit = kHostKeyProbeTimeLimit);

// The probe's record, judged against the store: "host_key_known" when the
// stored text equals the key text; changed with the stored key's fingerprint
// when it differs. Only reads the store. Failures: those of the probe;
// Storage with the reader's text when the stored entry does not parse.
asio::awaitable<AppResult<HostKeyInfo>> discover_host_key(asio::any_io_executor executor,
                                                          store::ConnectionProfile profile,
                                                          const host_keys::KnownHostStore& store,
                                                          std::chrono::milliseconds time_limit = kHostKeyProbeTimeLimit);

}  // namespace velkanter::ssh
