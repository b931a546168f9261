// Host-key trust against a real server: discovery's three outcomes and its
// failures, and the one-key check of a connection, before authentication.

#include <gtest/gtest.h>

#include <sstream>

#include "host_keys/known_host_store.hpp"
#include "ssh/host_key_discovery.hpp"
#include "ssh/ssh_support.hpp"
#include "ssh/tcp_peers.hpp"

namespace velkanter::ssh_testing {
namespace {

using ssh::ConnectFailureKind;
using ssh::ConnectTarget;

// The SHA256 fingerprint ssh-keygen prints for a public key file.
std::string keygen_fingerprint(const fs::path& public_key) {
  // ssh-keygen prints the key's bits, the fingerprint, the comment and the type, so the second
  // field is the one wanted. Without output the result is empty and matches no fingerprint.
  std::istringstream fields(run_shell("ssh-keygen -E sha256 -lf " + shell_quote(public_key.string())));
  std::string bits;
  std::string fingerprint;
  fields >> bits >> fingerprint;
  return fingerprint;
}

// The server is shared because the tests leave it as they found it; scratch directory and runtime
// are new for each test. The helpers run discovery against a given set of stored keys, or a
// connection with a given trusted key.
class TrustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Sshd(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  store::ConnectionProfile profile() const { return password_profile(*server_); }
  std::string entry() const { return host_keys::known_host_key("127.0.0.1", server_->port()); }

  AppResult<HostKeyInfo> discover(const host_keys::KnownHostEntries& entries,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The entries are given in memory; the path only says where the store's file would be. The
    // store is a local, which is enough because run_on returns after discovery has finished.
    host_keys::KnownHostStore store(scratch_.path() / "known_hosts", entries);
    return run_on(runtime_, ssh::discover_host_key(runtime_.executor(), profile(), store, limit));
  }

  ssh::ConnectResult connect_with(const std::string& trusted_key) {
    // The algorithms are derived from the trusted key, so the server is asked for a key of that
    // type. The user name does not matter, since these tests never log in.
    ssh::ConnectTarget target{"127.0.0.1", server_->port(), "nobody", ssh::host_key_algorithms_for(trusted_key)};
    return run_on(runtime_, ssh::SshConnection::connect(runtime_.executor(), target, quick_settings(),
                                                   ssh::trusted_key_check(trusted_key), std::chrono::seconds(5)));
  }

  static Sshd* server_;
  ScratchDir scratch_{"trust"};
  AsyncRuntime runtime_{4};
};

Sshd* TrustTest::server_ = nullptr;

TEST_F(TrustTest, DiscoveryOfAnUnknownServer) {
  auto info = discover({});
  ASSERT_TRUE(info) << display_app_error(info.error());
  EXPECT_EQ(info->code, "host_key_confirmation");
  EXPECT_EQ(info->algorithm, "ssh-ed25519");
  // The server holds several keys; discovery reports the ed25519 one.
  EXPECT_EQ(info->host_key, server_->host_key_text("ssh-ed25519"));
  EXPECT_EQ(info->fingerprint, keygen_fingerprint(server_->host_key_public_path("ssh-ed25519")));
  // The prefix SHA256: has 7 characters, and a 32-byte digest in base64 without padding has 43,
  // which makes 50.
  EXPECT_EQ(info->fingerprint.size(), 50u);
  EXPECT_FALSE(info->changed);
  EXPECT_EQ(info->previous_fingerprint, std::nullopt);
  // Only a key of the server itself counts, not one under port 22.
  auto elsewhere = discover({{"127.0.0.1", info->host_key}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->code, "host_key_confirmation");
}

TEST_F(TrustTest, DiscoveryOfAKnownServer) {
  auto info = discover({{entry(), server_->host_key_text("ssh-ed25519")}});
  ASSERT_TRUE(info) << display_app_error(info.error());
  EXPECT_EQ(info->code, "host_key_known");
  EXPECT_FALSE(info->changed);
  EXPECT_EQ(info->previous_fingerprint, std::nullopt);
}

TEST_F(TrustTest, DiscoveryOfAChangedKey) {
  // The stored RSA key does belong to this server, but discovery is shown the ed25519 key, so the
  // entry counts as changed and its fingerprint is reported as the previous one.
  auto info = discover({{entry(), server_->host_key_text("ssh-rsa")}});
  ASSERT_TRUE(info) << display_app_error(info.error());
  EXPECT_EQ(info->code, "host_key_confirmation");
  EXPECT_TRUE(info->changed);
  EXPECT_EQ(info->previous_fingerprint, keygen_fingerprint(server_->host_key_public_path("ssh-rsa")));

  // A trailing comment makes the same key count as changed.
  auto commented = discover({{entry(), server_->host_key_text("ssh-ed25519") + " admin@host"}});
  ASSERT_TRUE(commented);
  EXPECT_TRUE(commented->changed);
  // The comparison covers the whole stored text while the fingerprint covers only the key in it.
  // That is why changed can be true with two equal fingerprints.
  EXPECT_EQ(commented->previous_fingerprint, commented->fingerprint);

  // A stored key that cannot be decoded has no previous fingerprint to show. It must be reported
  // as a storage error and not pass for an unknown server.
  auto unreadable = discover({{entry(), "ssh-ed25519 not-base64!"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Storage);
}

TEST_F(TrustTest, DiscoveryFailures) {
  store::ConnectionProfile closed = profile();
  // A port nobody listens on, so the connection is refused at once.
  closed.port = free_port();
  host_keys::KnownHostStore store(scratch_.path() / "known_hosts", {});
  auto refused = run_on(runtime_, ssh::discover_host_key(runtime_.executor(), closed, store));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_app_error(refused.error()), "SSH 错误：服务器未提供主机公钥");

  SilentListener silent;
  store::ConnectionProfile quiet = profile();
  quiet.port = silent.port();
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run_on(runtime_, ssh::discover_host_key(runtime_.executor(), quiet, store,
                                                                std::chrono::milliseconds(700)));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(display_app_error(timed_out.error()), "SSH 错误：读取服务器身份超时，请检查 SSH 服务");
  // The lower bound shows that the given limit was waited out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
  // Neither failure may create the store's file.
  EXPECT_FALSE(fs::exists(scratch_.path() / "known_hosts"));
}

// This process's sockets connected to 127.0.0.1:port.
int sockets_to(std::uint16_t port) {
  // Counts through the process's own descriptor table, so a socket that no object owns any more is
  // found too.
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The entries are named after the descriptor numbers.
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Fails for files, pipes and sockets without a peer, including the descriptor that reads this
    // directory; those are skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // The peer's port is compared, so the accepting end of a listener in this process does not
    // count: its peer is the client's port.
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) ++count;
  }
  return count;
}

// The connect dialog probes every time it opens: a probe that left its
// connection behind would soon fill the server's slots for connections
// that have not logged in, and the server would drop the user's login.
TEST_F(TrustTest, ProbesLeaveNoConnectionOpenWhateverTheirEnd) {
  // Announces a protocol version that is not SSH-2, then reads until the other side closes. This
  // end therefore never hangs up first and cannot hide a connection the probe kept.
  LoopbackServer not_ssh([](int peer) {
    write_all(peer, "SSH-1.5-old\r\n");
    read_to_end(peer);
  });
  SilentListener silent;
  struct Case {
    std::string end;
    std::uint16_t port;
    int probes;
    std::string error;  // empty: the key is read
  } cases[] = {
      {"key read", server_->port(), 20, ""},
      {"no SSH-2 server", not_ssh.port(), 5, "SSH 错误：服务器未提供主机公钥"},
      {"silent", silent.port(), 5, "SSH 错误：读取服务器身份超时，请检查 SSH 服务"},
  };
  host_keys::KnownHostStore store(scratch_.path() / "known_hosts", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    store::ConnectionProfile target = profile();
    target.port = c.port;
    for (int probe = 0; probe < c.probes; ++probe) {
      // A probe that should read the key gets 5 s, the others 300 ms. For the peer without SSH-2
      // the expected text is not the timeout's, so it must be turned down within that time.
      auto info = run_on(runtime_, ssh::discover_host_key(runtime_.executor(), target, store,
                                                               std::chrono::milliseconds(c.error.empty() ? 5000 : 300)));
      if (c.error.empty()) {
        ASSERT_TRUE(info) << display_app_error(info.error());
      } else {
        ASSERT_FALSE(info);
        EXPECT_EQ(display_app_error(info.error()), c.error);
      }
    }
    // Polled, because the socket may be closed shortly after the result has been delivered.
    EXPECT_TRUE(eventually([&] { return sockets_to(c.port) == 0; })) << sockets_to(c.port) << " left open";
  }
  // The server still lets the user in; a session's connection, ended or
  // only let go, leaves nothing open either.
  for (const bool disconnected : {true, false}) {
    auto connection = connect_as_user(runtime_, *server_);
    ASSERT_TRUE(connection);
    if (disconnected) run_on(runtime_, connection->disconnect("done"));
    // In the second round this is the only thing that ends the connection: dropping the last
    // reference held here has to close the socket without a disconnect.
    connection.reset();
    EXPECT_TRUE(eventually([&] { return sockets_to(server_->port()) == 0; }))
        << sockets_to(server_->port()) << " left open, disconnected " << disconnected;
  }
}

TEST_F(TrustTest, DiscoveryWaitsTwelveSecondsForASilentServer) {
  SilentListener silent;
  store::ConnectionProfile quiet = profile();
  quiet.port = silent.port();
  const auto started = std::chrono::steady_clock::now();
  // No limit is passed, so the default applies; the bounds below hold it between 12 and 14
  // seconds.
  auto timed_out = run_on(runtime_, ssh::probe_host_key(runtime_.executor(), quiet));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(display_app_error(timed_out.error()), "SSH 错误：读取服务器身份超时，请检查 SSH 服务");
  EXPECT_GE(waited, std::chrono::seconds(12));
  EXPECT_LT(waited, std::chrono::seconds(14));
}

TEST_F(TrustTest, AConnectionAcceptsOnlyTheTrustedKey) {
  const std::string ed25519 = server_->host_key_text("ssh-ed25519");
  // A second ed25519 key, made on the spot. Only type and blob are kept from its .pub file, so it
  // is refused for being another key and not for the comment at its end.
  const std::string other_key = [&] {
    run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote((scratch_.path() / "other").string()));
    std::istringstream fields(read_text(scratch_.path() / "other.pub"));
    std::string type, blob;
    fields >> type >> blob;
    return type + " " + blob;
  }();
  // The check compares the text exactly: no key at all, a comment, a single trailing space and
  // another key of the same type are all turned down.
  for (const std::string& trusted : {std::string(), ed25519 + " admin@host", ed25519 + " ", other_key}) {
    auto refused = connect_with(trusted);
    ASSERT_FALSE(refused) << trusted;
    // A mismatch must not look like a timeout, which has a kind of its own.
    EXPECT_EQ(refused.error().kind, ssh::ConnectFailureKind::Failed);
    EXPECT_EQ(display_app_error(refused.error().error), "SSH 错误：服务器返回了不一致的主机公钥") << trusted;
  }
  auto accepted = connect_with(ed25519);
  ASSERT_TRUE(accepted) << display_app_error(accepted.error().error);
  EXPECT_EQ((*accepted)->server_host_key(), ed25519);
}

TEST_F(TrustTest, AStoredRsaKeyIsPresentedByAServerHoldingSeveralKeys) {
  const std::string rsa = server_->host_key_text("ssh-rsa");
  // Works only because connect_with asks for the algorithms of the trusted key. With the ed25519
  // key that discovery sees, the check would compare it with the RSA text and refuse.
  auto accepted = connect_with(rsa);
  ASSERT_TRUE(accepted) << display_app_error(accepted.error().error);
  EXPECT_EQ((*accepted)->server_host_key(), rsa);
}

TEST_F(TrustTest, ConnectFailuresBeforeTheTransport) {
  SilentListener silent;
  // No algorithms and no key check are given: the peer stays silent, so the attempt ends before
  // any host key is seen.
  ssh::ConnectTarget quiet{"127.0.0.1", silent.port(), "nobody", {}};
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run_on(runtime_, ssh::SshConnection::connect(runtime_.executor(), quiet, quick_settings(), {},
                                                           std::chrono::milliseconds(600)));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ssh::ConnectFailureKind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));

  ssh::ConnectTarget closed{"127.0.0.1", free_port(), "nobody", {}};
  auto refused = run_on(runtime_, ssh::SshConnection::connect(runtime_.executor(), closed, quick_settings(), {},
                                                         std::chrono::seconds(5)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ssh::ConnectFailureKind::Failed);
  // The system's own message is passed on, with 111 being ECONNREFUSED on Linux.
  EXPECT_EQ(display_app_error(refused.error().error), "SSH 错误：Connection refused (os error 111)");

}

}  // namespace
}  // namespace velkanter::ssh_testing
