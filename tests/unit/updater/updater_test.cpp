// The updater against a real HTTPS server on loopback: a certificate
// authority and a server certificate made here with openssl, a signing key
// made here with OpenSSL's Ed25519, and signatures written by the signer
// below in the format the updater reads. A release installs into a copy of
// an executable only when everything about it holds.

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/updater_commands.hpp"
#include "core/app_handle.hpp"
#include "core/ssh_wire.hpp"
#include "core/json.hpp"
#include "test_files.hpp"
#include "updater/release_manifest.hpp"
#include "updater/updater.hpp"

namespace velkanter::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchDirectory;
using testing_support::write_file;

using wire::encode_base64;

// Drives the updater through check, download and install against a local TLS server, then covers
// the page commands and the order of versions. The certificates and the server are made once for
// the fixture's tests, while signer, install directory and program file are new for each test. A
// test publishes a manifest, a package and a signature, and carries the handle from check into
// download and install. Refused releases must leave the program and its directory as they were.
// Tests and server thread share the routes and request counts under one mutex.
void run_openssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A CA and a certificate for 127.0.0.1 signed by it, in `directory`.
void make_certificates(const fs::path& directory) {
  const std::string d = directory.string() + "/";
  // Self-signed through -x509; settings() later gives its ca.pem to the updater as the authority
  // to trust. -nodes leaves the key without a passphrase, so openssl has nothing to ask.
  run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
              "/CN=updater-test-ca -keyout " + d + "ca.key -out " + d + "ca.pem");
  run_openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
              "-keyout " + d + "server.key -out " + d + "server.csr");
  // url() addresses the server by number, so the address is listed as an IP entry; a DNS entry
  // covers names.
  write_file(directory / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // x509 -req does not take extensions over from the request by default, so the alternative names
  // come in through -extfile. -CAcreateserial makes the serial file that a new authority does not
  // have yet.
  run_openssl("x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
              "ca.key -CAcreateserial -days 2 -extfile " + d + "server.ext -out " + d +
              "server.pem");
}

// What the server answers for one path. A path without a route gets a 404.
struct Route {
  std::string body;
  // The length announced in the header when it differs from the body's: a
  // larger one is a connection that ends early.
  std::optional<std::size_t> announced_length;
};

// Serves its routes over TLS, one connection at a time, until it goes.
class TestHttpsServer {
 public:
  // The socket listens and the port is known before the thread starts, so url() is valid once the
  // constructor returns, and a client that connects before the first accept waits in the backlog.
  TestHttpsServer(const fs::path& certificate, const fs::path& key) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~TestHttpsServer() {
    // Set before the shutdown, which on Linux makes a blocked accept4 fail; serve() then tests the
    // flag and ends.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The thread uses the listener and the TLS context, so both are released only after it has
    // ended.
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Takes effect with the next request: answer() copies the route under the same lock, so a reply
  // already under way keeps the old body.
  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

  // Requests answered with 404 count too, and a path nobody asked for gives 0. The server lives
  // across tests, so callers compare two readings instead of expecting a fixed number.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }

 private:
  void serve() {
    // A client that stops reading (a refused oversized body) must not end
    // the test process: the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to this thread alone. A failed write raises SIGPIPE in the thread that
    // wrote, so the rest of the process keeps its own handling.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  // Serves one request and leaves closing the socket to serve(). When the handshake fails, as with
  // a client that does not trust the certificate, nothing is sent or counted.
  void answer(int connection) {
    SSL* tls = SSL_new(context_);
    SSL_set_fd(tls, connection);
    if (SSL_accept(tls) == 1) {
      std::string request;
      char buffer[4096];
      // The request may arrive in parts, so reading goes on to the blank line that ends the
      // header. A request body is not read.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = SSL_read(tls, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // Cuts out the second word of the request line: "GET /latest.json HTTP/1.1" gives
      // /latest.json.
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      std::optional<Route> route;
      {
        // Held just for the count and the copy, so a slow client does not block set() or
        // requests() while the reply is written.
        std::lock_guard lock(mutex_);
        ++counts_[path];
        if (const auto found = routes_.find(path); found != routes_.end()) route = found->second;
      }
      std::string reply;
      if (!route) {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        // With 300,000 bytes announced and a body of 150,000, the connection closes halfway
        // through what the client expects.
        const std::size_t announced = route->announced_length.value_or(route->body.size());
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                "\r\nConnection: close\r\n\r\n" + route->body;
      }
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const int wrote = SSL_write(tls, reply.data() + sent, static_cast<int>(reply.size() - sent));
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      SSL_shutdown(tls);
    }
    SSL_free(tls);
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  // Started in the constructor's body, when the members declared below are already built.
  std::thread thread_;
  // Guards routes_ and counts_.
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
};

// A minisign-format signing key and signer, written here.
class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
    // A fixed ID of eight bytes, 0x41, 0x48, 0x4F and on to 0x72. The "otherkey" of a refused case
    // has the same length, so that case fails on the ID and not on a size.
    for (std::size_t i = 0; i < key_id_.size(); ++i) key_id_[i] = static_cast<char>(0x41 + i * 7);
  }
  ~TestSigner() { EVP_PKEY_free(key_); }

  // The configured form: base64 of the two-line public key file.
  std::string public_key_setting() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
    // The second line holds 42 bytes before encoding: two for the algorithm, eight for the key ID
    // and 32 for the key.
    const std::string file = "untrusted comment: minisign public key\n" +
                             encode_base64("Ed" + key_id_ + raw) + "\n";
    return encode_base64(file);
  }

  // The ways a test can vary a signature. The defaults give a sound one, in the form without
  // prehashing, for version 1.4.0.
  struct Options {
    bool prehashed = false;
    std::string key_id;  // empty: the key's own
    // Tabs part the fields. The updater wants a version field that equals the manifest's version,
    // so a test that publishes another version needs another comment to get past download.
    std::string trusted_comment = "timestamp:1767225600\tfile:velkanter\tversion:1.4.0";
    // Signs the comment as given but writes this one instead.
    std::optional<std::string> shown_comment;
  };

  // This helper and the three after it change one option and leave the others at their defaults.
  static Options prehashed_form(bool prehashed) {
    Options options;
    options.prehashed = prehashed;
    return options;
  }
  static Options signed_as(std::string key_id) {
    Options options;
    options.key_id = std::move(key_id);
    return options;
  }
  static Options showing(std::string comment) {
    Options options;
    options.shown_comment = std::move(comment);
    return options;
  }
  static Options commented(std::string comment) {
    Options options;
    options.trusted_comment = std::move(comment);
    return options;
  }

  std::string sign(const std::string& file) const { return sign(file, Options()); }

  // The signature file's text over `file`.
  std::string sign(const std::string& file, const Options& options) const {
    std::string message = file;
    // In this form the 64-byte BLAKE2b-512 hash is signed in place of the file, and the mark "ED"
    // instead of "Ed" tells the reader to hash first.
    if (options.prehashed) {
      message.assign(64, '\0');
      unsigned int length = 0;
      EVP_Digest(file.data(), file.size(), reinterpret_cast<unsigned char*>(message.data()),
                 &length, EVP_blake2b512(), nullptr);
    }
    const std::string signature = ed25519(message);
    // The second signature covers the first one plus the comment, which binds the comment to this
    // file. Writing a different shown_comment below therefore breaks this signature and leaves the
    // first one valid.
    const std::string global = ed25519(signature + options.trusted_comment);
    // Neither signature covers the ID, so a foreign ID leaves both mathematically valid and has to
    // be refused by comparing the IDs.
    const std::string id = options.key_id.empty() ? key_id_ : options.key_id;
    return "untrusted comment: signature from test key\n" +
           encode_base64((options.prehashed ? "ED" : "Ed") + id + signature) + "\n" +
           "trusted comment: " + options.shown_comment.value_or(options.trusted_comment) + "\n" +
           encode_base64(global) + "\n";
  }

 private:
  std::string ed25519(const std::string& message) const {
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, so the digest argument is null and the message is signed
    // in a single call. `length` goes in as the buffer's size and comes back as the signature's,
    // 64 bytes.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return signature;
  }

  EVP_PKEY* key_ = nullptr;
  std::string key_id_ = std::string(8, '\0');
};

std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature_file, const std::string& notes = "") {
  // The signature file has several lines and is encoded as a whole to fit one JSON string.
  // platform_key() names the entry, so the manifest offers a package for whatever machine runs the
  // tests.
  json::Json platform{{"url", url}, {"signature", encode_base64(signature_file)}};
  json::Json manifest{{"version", version},
                      {"notes", notes},
                      {"pub_date", "2026-12-31T00:00:00Z"},
                      {"platforms", {{std::string(platform_key()), platform}}}};
  return manifest.dump();
}

// A release package large enough to arrive in several chunks.
std::string package_bytes(char seed) {
  // The literal is split because \x7f followed by E would be read as one longer hex number.
  std::string bytes = "\x7f" "ELF fake release ";
  bytes.reserve(300000);
  for (std::size_t i = 0; bytes.size() < 300000; ++i) {
    // The pattern repeats every 251 bytes, out of step with chunks of a power of two, so a lost or
    // swapped chunk changes the content. Another seed gives other bytes at the same length.
    bytes.push_back(static_cast<char>(seed + static_cast<char>(i % 251)));
  }
  return bytes;
}

// GoogleTest builds a new fixture object for each test, which renews the signer and the install
// directory. The static members last for the whole suite, and so do routes and counts left by
// earlier tests.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new ScratchDirectory("updater-tls");
    make_certificates(certificates_->path());
    server_ = new TestHttpsServer(certificates_->path() / "server.pem",
                                  certificates_->path() / "server.key");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certificates_;
  }

  void SetUp() override {
    executable_ = install_dir_.path() / "velkanter";
    fs::copy_file("/bin/true", executable_);
    // Set outright, so that the 0755 expected after an install does not depend on how the system
    // installs /bin/true.
    fs::permissions(executable_, fs::perms(0755));
    original_ = read_file(executable_);
  }

  UpdaterSettings settings() const {
    UpdaterSettings settings;
    settings.endpoints = {server_->url("/latest.json")};
    settings.public_key = signer_.public_key_setting();
    settings.current_version = "1.3.3";
    // Makes the test's own authority the trusted one. Clearing it falls back to the system's
    // store, which does not know that authority.
    settings.ca_file = (certificates_->path() / "ca.pem").string();
    return settings;
  }

  void publish(const std::string& version, const std::string& package,
               const std::string& signature_file, std::optional<std::size_t> announced = {}) {
    // The signature travels inside the manifest, so replacing the route /velkanter later changes
    // the package but not the signature. `announced` concerns the package alone.
    server_->set("/latest.json",
                 Route{manifest_json(version, server_->url("/velkanter"), signature_file, "notes"), {}});
    server_->set("/velkanter", Route{package, announced});
  }

  // Compares the program with the bytes read in SetUp and wants it to be the sole entry, so a
  // temporary file left behind fails as well. A test that calls this must put nothing else into
  // the directory.
  void expect_untouched() const {
    EXPECT_EQ(read_file(executable_), original_);
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(install_dir_.path())) {
      entries.push_back(entry.path());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{executable_}) << "no file beside the program";
  }

  static ScratchDirectory* certificates_;
  static TestHttpsServer* server_;
  TestSigner signer_;
  ScratchDirectory install_dir_{"updater-install"};
  fs::path executable_;
  std::string original_;
};

ScratchDirectory* UpdaterTest::certificates_ = nullptr;
TestHttpsServer* UpdaterTest::server_ = nullptr;

// Collects what a download reports. The observer holds a pointer to this object, so the object
// must stay in place until the download has returned.
struct Progress {
  std::optional<std::uint64_t> total;
  int starts = 0;
  std::uint64_t received = 0;
  FetchObserver observer() {
    return FetchObserver{[this](std::optional<std::uint64_t> length) {
                           ++starts;
                           total = length;
                         },
                         [this](std::size_t length) { received += length; }};
  }
};

TEST_F(UpdaterTest, VerifiedReleaseReplacesTheExecutableInBothSignatureForms) {
  for (const bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    // Each round has its own content, so a package kept from the other round would not match.
    const std::string package = package_bytes(prehashed ? 'a' : 'b');
    // The manifest says v1.4.0 and the signed comment 1.4.0. The v is dropped from the manifest's
    // version, as the offer shows, and so the two agree.
    publish("v1.4.0", package, signer_.sign(package, TestSigner::prehashed_form(prehashed)));
    Updater updater(settings());

    auto offer = updater.check(std::chrono::seconds(15));
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.4.0");
    EXPECT_EQ((*offer)->current_version, "1.3.3");
    EXPECT_EQ((*offer)->notes, "notes");

    Progress progress;
    auto downloaded = updater.download((*offer)->handle, progress.observer());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(progress.starts, 1);
    EXPECT_EQ(progress.total, package.size());
    EXPECT_EQ(progress.received, package.size());

    // What was verified is what is installed: the server's copy may change
    // after the download without reaching the program's file.
    server_->set("/velkanter", Route{"changed after verification", {}});
    auto installed = updater.install((*offer)->handle, executable_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(executable_), package);
    // The new file has to take over the mode, or the program could no longer be started.
    EXPECT_EQ(testing_support::mode_of(executable_), 0755U);
    EXPECT_EQ(updater.installed_executable(), executable_);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(install_dir_.path())) ++entries;
    EXPECT_EQ(entries, 1U) << "the temporary file is gone";
    write_file(executable_, original_);
  }
}

// One row of the table. The loop picks its expectations by failing_step, and error_part is looked
// for inside the message, so the rest of the wording may change.
struct RefusedCase {
  const char* name;
  // Publishes the release (or breaks the settings) for the case.
  std::function<void(UpdaterSettings&)> arrange;
  const char* failing_step;  // "check", "download", or "none" (no update offered)
  const char* error_part;
};

TEST_F(UpdaterTest, EveryUnsoundReleaseIsRefusedAndNothingIsWritten) {
  const std::string package = package_bytes('c');
  const std::vector<RefusedCase> cases = {
      {"a signature over other bytes",
       [&](UpdaterSettings&) {
         // Both packages are equally long, so only the content can give the difference away.
         publish("1.4.0", package, signer_.sign(package_bytes('d')));
       },
       "download", "更新包签名校验失败"},
      {"a signature by another key id",
       [&](UpdaterSettings&) {
         publish("1.4.0", package, signer_.sign(package, TestSigner::signed_as("otherkey")));
       },
       "download", "密钥 ID"},
      {"a trusted comment changed after signing",
       [&](UpdaterSettings&) {
         publish("1.4.0", package, signer_.sign(package, TestSigner::showing("file:other")));
       },
       "download", "可信注释"},
      {"a truncated file served whole",
       [&](UpdaterSettings&) {
         // Content-Length matches the shortened body, so the transfer itself looks complete and
         // only the signature shows the loss.
         publish("1.4.0", package.substr(0, package.size() / 2), signer_.sign(package));
       },
       "download", "更新包签名校验失败"},
      {"a connection that ends before the announced length",
       [&](UpdaterSettings&) {
         // The full length is announced for half the body, so the download is refused as
         // incomplete and not for its signature.
         publish("1.4.0", package.substr(0, package.size() / 2), signer_.sign(package),
                 package.size());
       },
       "download", "下载不完整"},
      {"an older version",
       [&](UpdaterSettings&) { publish("1.3.2", package, signer_.sign(package)); },
       "none", ""},
      {"the running version",
       [&](UpdaterSettings&) { publish("v1.3.3", package, signer_.sign(package)); },
       "none", ""},
      {"an oversized manifest",
       [&](UpdaterSettings&) {
         // 2 << 20 makes 2,097,152 spaces. JSON allows them before the braces, and the message
         // must name the size.
         server_->set("/latest.json", Route{std::string(2 << 20, ' ') + "{}", {}});
       },
       "check", "更新清单超过大小上限"},
      {"an oversized package",
       [&](UpdaterSettings& settings) {
         publish("1.4.0", package, signer_.sign(package));
         // 65,536 bytes against a package of 300,000.
         settings.download_limit = 64 * 1024;
       },
       "download", "更新包超过大小上限"},
      {"a plain HTTP endpoint",
       [&](UpdaterSettings& settings) {
         // The scheme alone causes the refusal, so nothing has to listen at this address.
         settings.endpoints = {"http://127.0.0.1:9/latest.json"};
       },
       "check", "只允许 HTTPS"},
      {"a plain HTTP package address",
       [&](UpdaterSettings&) {
         // publish() would write an HTTPS address, so the manifest is built by hand. The package
         // address is already refused by check, before anyone asks for a download.
         server_->set("/latest.json",
                      Route{manifest_json("1.4.0", "http://127.0.0.1:9/velkanter",
                                          signer_.sign(package)),
                            {}});
       },
       "check", "只允许 HTTPS"},
      {"no configured key",
       [&](UpdaterSettings& settings) {
         publish("1.4.0", package, signer_.sign(package));
         // A missing key does not stop check; the offer is made and the download refuses.
         settings.public_key.clear();
       },
       "download", "未配置更新签名公钥"},
      {"a server the system's store does not trust",
       [&](UpdaterSettings& settings) {
         publish("1.4.0", package, signer_.sign(package));
         settings.ca_file.clear();
       },
       "check", "网络请求失败"},
  };
  for (const RefusedCase& refused : cases) {
    SCOPED_TRACE(refused.name);
    // A copy for this row alone, so what one case breaks does not reach the next.
    UpdaterSettings given = settings();
    refused.arrange(given);
    Updater updater(given);
    auto offer = updater.check(std::chrono::seconds(15));
    if (std::string_view(refused.failing_step) == "check") {
      ASSERT_FALSE(offer);
      EXPECT_NE(offer.error().find(refused.error_part), std::string::npos) << offer.error();
    } else if (std::string_view(refused.failing_step) == "none") {
      ASSERT_TRUE(offer) << offer.error();
      EXPECT_FALSE(offer->has_value()) << "no update is offered";
    } else {
      ASSERT_TRUE(offer) << offer.error();
      ASSERT_TRUE(offer->has_value());
      Progress progress;
      auto downloaded = updater.download((*offer)->handle, progress.observer());
      ASSERT_FALSE(downloaded);
      EXPECT_NE(downloaded.error().find(refused.error_part), std::string::npos)
          << downloaded.error();
      // The handle came from a successful check, so this shows that an offer without a verified
      // download does not allow an install.
      auto installed = updater.install((*offer)->handle, executable_);
      EXPECT_FALSE(installed) << "an unverified package is never installed";
    }
    EXPECT_FALSE(updater.installed_executable());
    expect_untouched();
  }
}

// The signature covers the package's bytes only: an older signed release
// served under a manifest that calls it newer verified and installed. The
// signed trusted comment must name the manifest's version, and a package
// whose comment does not is not even fetched.
TEST_F(UpdaterTest, TheSignedCommentMustNameTheManifestsVersion) {
  const std::string older_package = package_bytes('h');
  struct Case {
    const char* comment;
    bool installs;
  };
  // The version has to be a whole tab-separated field equal to 1.4.0. A longer version, a v, a
  // trailing space or text in front is refused, while the field's place among the others is free.
  const Case cases[] = {
      {"timestamp:1767225600\tfile:velkanter\tversion:1.3.2", false},
      {"timestamp:1767225600\tfile:velkanter", false},
      {"version:1.4.0-beta.1", false},
      {"version:1.4.0.1\tfile:velkanter", false},
      {"version:v1.4.0", false},
      {"file:version:1.4.0", false},
      {"version:1.4.0 ", false},
      {"", false},
      {"version:1.4.0", true},
      {"timestamp:1767225600\tversion:1.4.0\tfile:velkanter", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    publish("1.4.0", older_package, signer_.sign(older_package, TestSigner::commented(c.comment)));
    Updater updater(settings());
    auto offer = updater.check(std::chrono::seconds(15));
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    // The count carries over from earlier cases and tests, so only its change tells whether this
    // download reached the server.
    const int fetched_before = server_->requests("/velkanter");
    Progress progress;
    auto downloaded = updater.download((*offer)->handle, progress.observer());
    auto installed = updater.install((*offer)->handle, executable_);
    if (c.installs) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_file(executable_), older_package);
      // Puts the old program back, because later cases compare with original_.
      write_file(executable_, original_);
      continue;
    }
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "更新包签名的可信注释未注明版本 1.4.0（应含 version:1.4.0），已拒绝");
    EXPECT_EQ(server_->requests("/velkanter"), fetched_before);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(updater.installed_executable());
    expect_untouched();
  }
}

TEST_F(UpdaterTest, NoKeyIsReadBeforeTheDownloadSoNothingIsFetched) {
  const std::string package = package_bytes('e');
  publish("1.4.0", package, signer_.sign(package));
  UpdaterSettings given = settings();
  given.public_key = "bm90IGEga2V5";  // base64, but of no key file
  Updater updater(given);
  auto offer = updater.check(std::chrono::seconds(15));
  // check does not read the key, so an unusable one still gets an offer.
  ASSERT_TRUE(offer && offer->has_value());
  const int before = server_->requests("/velkanter");
  Progress progress;
  auto downloaded = updater.download((*offer)->handle, progress.observer());
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().find("公钥格式无效"), std::string::npos) << downloaded.error();
  EXPECT_EQ(server_->requests("/velkanter"), before);
}

TEST_F(UpdaterTest, AnExecutableTheUserCannotWriteIsLeftAloneWithAPlainMessage) {
  const std::string package = package_bytes('f');
  publish("1.4.0", package, signer_.sign(package));
  Updater updater(settings());
  auto offer = updater.check(std::chrono::seconds(15));
  ASSERT_TRUE(offer && offer->has_value());
  Progress progress;
  // Done before the fork, so the child only has to install what it inherits. The server's thread
  // does not exist in the child.
  ASSERT_TRUE(updater.download((*offer)->handle, progress.observer()));

  // The install runs as a user without write access: as "nobody" when the
  // tests run as root (whom no mode stops), else under a read-only directory.
  const bool as_root = ::geteuid() == 0;
  if (!as_root) fs::permissions(install_dir_.path(), fs::perms(0555));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user ID is given up, the process may no longer change its
    // group.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    auto installed = updater.install((*offer)->handle, executable_);
    // _exit skips destructors and exit handlers. In the child they would work on the parent's
    // directories and on a server thread that is not there.
    if (installed) _exit(1);
    _exit(installed.error().find("无权写入") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Comes before the assertions on the child's status, which may leave the test early.
  if (!as_root) fs::permissions(install_dir_.path(), fs::perms(0700));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: installed anyway, 2: another error, 3: no user switch";
  expect_untouched();
}

// One page call to the updater, answered on the updater's own thread.
std::pair<bool, json::Json> call_updater(std::string_view command, const json::Json& arguments,
                                         const std::shared_ptr<Updater>& service, AppHandle& handle) {
  // The callback refers to this local promise from another thread, which holds because get() below
  // waits until the value is set. The answer must come once; a second set_value would throw.
  std::promise<std::pair<bool, json::Json>> answered;
  auto reply = answered.get_future();
  Answer answer([&answered](bool success, json::Json value) {
    answered.set_value({success, std::move(value)});
  });
  EXPECT_TRUE(app::route_updater_command(command, arguments, service, handle, answer));
  return reply.get();
}

TEST_F(UpdaterTest, PageCallsAnswerTheOfferAndReportTheDownloadAsEventsOfItsRecord) {
  const std::string package = package_bytes('g');
  publish("1.4.0", package, signer_.sign(package));
  const auto service = std::make_shared<Updater>(settings());
  HeadlessAppHandle handle;

  const auto [found, offer] = call_updater("check", json::Json{{"timeoutMs", 15000}}, service, handle);
  ASSERT_TRUE(found) << offer.dump();
  EXPECT_EQ(offer["version"], "1.4.0");
  EXPECT_EQ(offer["currentVersion"], "1.3.3");
  EXPECT_EQ(offer["notes"], "notes");
  // The page passes this number back as "rid" in later calls, and the events carry it to say which
  // record they belong to.
  const std::uint64_t record = offer["handle"].get<std::uint64_t>();

  const auto [downloaded, nothing] = call_updater("download", json::Json{{"rid", record}}, service, handle);
  ASSERT_TRUE(downloaded) << nothing.dump();
  const auto events = handle.events();
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front().payload["event"], "started");
  EXPECT_EQ(events.front().payload["contentLength"], package.size());
  EXPECT_EQ(events.back().payload["event"], "finished");
  std::uint64_t received = 0;
  for (const EmittedEvent& event : events) {
    EXPECT_EQ(event.name, app::kUpdaterProgressEvent);
    EXPECT_EQ(event.payload["rid"], record);
    if (event.payload["event"] == "progress") received += event.payload["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, package.size());
  // 300,000 / 65,536 is 4, so fewer than 6 events are allowed: the start, the finish and at most
  // three for progress. The package needs at least 19 TLS records of up to 16 KiB, so one event
  // per record would fail.
  EXPECT_LT(events.size(), 2 + package.size() / (64 * 1024)) << "chunks are summed between events";

  app::release_update_record(json::Json{{"rid", record}}, *service);
  // The package was downloaded once already, yet a released record is gone for good and its number
  // is refused.
  const auto [again, refused] = call_updater("download", json::Json{{"rid", record}}, service, handle);
  EXPECT_FALSE(again);
  EXPECT_EQ(refused, "更新记录不存在或已释放");
  // Without a record number the call is still answered, with an error that names the missing
  // argument.
  const auto [missing, text] = call_updater("install", json::Json::object(), service, handle);
  EXPECT_FALSE(missing);
  EXPECT_NE(text.get<std::string>().find("rid"), std::string::npos);
}

TEST(ReleaseVersionOrder, NewerFollowsSemanticVersioning) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Numbers compare as numbers, so 1.3.10 follows 1.3.9 and beta.10 follows beta.9. A pre-release
  // comes before its release, a numeric part before a word, and a shorter list before the longer
  // one it begins. A leading v and build data do not count.
  const Case cases[] = {
      {"1.4.0", "1.3.3", true},         {"1.3.10", "1.3.9", true},
      {"2.0.0", "1.99.99", true},       {"1.3.3", "1.3.3", false},
      {"1.3.2", "1.3.3", false},        {"1.4.0-beta.1", "1.3.3", true},
      {"1.4.0-beta.1", "1.4.0", false}, {"1.4.0", "1.4.0-rc.1", true},
      {"1.4.0-rc.1", "1.4.0-beta.9", true}, {"1.4.0-beta.10", "1.4.0-beta.9", true},
      {"1.4.0-beta", "1.4.0-1", true},  {"1.4.0-beta.1", "1.4.0-beta", true},
      {"v1.4.0+build.9", "1.4.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    const auto candidate = parse_version(c.candidate);
    const auto current = parse_version(c.current);
    ASSERT_TRUE(candidate && current);
    EXPECT_EQ(is_newer(*candidate, *current), c.newer);
  }
  // Too few or too many parts, leading zeros, letters in a number and empty identifiers give no
  // version, so such text never reaches is_newer.
  for (const char* bad : {"", "1.4", "1.4.0.1", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-beta..1",
                          "1.4.0-01", "1.4.0+"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace velkanter::updater
