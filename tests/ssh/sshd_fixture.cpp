/*
 * Runs a real sshd on loopback for tests and supplies the account, port, scratch directory and
 * shell helpers it needs. The Sshd constructor writes keys and configuration into its scratch
 * directory once; start() forks a server from those files and polls its log until it listens, and
 * stop() kills the connection processes before the listener. A positive pid_ stands for a child
 * still to be reaped, and start(), stop() and the process walk test it first. The log also tells
 * when another process took the port, in which case the configuration is rewritten and start()
 * calls itself.
 */
#include "ssh/sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/random.hpp"

namespace velkanter::ssh_testing {

namespace {

constexpr const char* kUserName = "velkanter-test";
constexpr const char* kPasswordFile = "/var/lib/velkanter-test/password";

// A command ended by a signal gives -1, so callers that compare with 0 treat it like any other
// failure.
int shell_status(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without the dashes a UUID in its usual 36-character form leaves 32 hex digits. None of them is a
// colon, which chpasswd takes as the end of the user name.
std::string random_password() {
  const std::string uuid = platform::new_uuid_v4();
  std::string password;
  for (char c : uuid) {
    if (c != '-') password += c;
  }
  return password;
}

// The lock is held from the check for the account until its password is on disk. A second process
// then finds both in place and reads the password instead of setting another one.
std::optional<TestUser> prepare_test_user() {
  if (::geteuid() != 0) return std::nullopt;
  fs::create_directories(fs::path(kPasswordFile).parent_path());
  ::chmod(fs::path(kPasswordFile).parent_path().c_str(), 0700);
  // Parallel test processes make the user and its password once, in turn.
  const int lock = ::open("/var/lib/velkanter-test/lock", O_CREAT | O_RDWR, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return std::nullopt;
  std::optional<TestUser> user;
  if (shell_status(std::string("id -u ") + kUserName + " >/dev/null 2>&1") != 0) {
    shell_status(std::string("useradd -m -s /bin/bash ") + kUserName + " >/dev/null 2>&1");
    // A password file that outlived its account says nothing about the new one; removing it forces
    // the branch below to set a password.
    fs::remove(kPasswordFile);
  }
  std::string password;
  if (fs::exists(kPasswordFile)) password = read_text(kPasswordFile);
  // Covers both a missing file and an empty one left behind by an interrupted write.
  if (password.empty()) {
    password = random_password();
    const std::string command = "echo " + shell_quote(std::string(kUserName) + ":" + password) + " | chpasswd";
    // The status is that of chpasswd, the last command of the pipe. The file is written only after
    // it succeeded, so a password that was never set is not handed to later processes.
    if (shell_status(command) == 0) {
      write_text(kPasswordFile, password);
      ::chmod(kPasswordFile, 0600);
    } else {
      password.clear();
    }
  }
  if (!password.empty()) user = TestUser{kUserName, password};
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return user;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A connect to a port in the ephemeral range where nothing listens can be
  // given that very port as its own and meet itself.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Both ports are in network byte order and compare without conversion. If the probe of port
  // 40000 was itself given local port 40000, it reached itself and not a server.
  if (connected && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_port == address.sin_port) {
    connected = false;
  }
  ::close(fd);
  return connected;
}

// Reads parent ids from /proc, as a snapshot: processes forked during the scan may be missed.
std::vector<int> children_of(int parent) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The second field of stat is the program name in parentheses and may itself hold spaces or
    // parentheses. In "12 (a) b) S 7" the last ")" ends the name, and two characters further on
    // stand the state S and the parent 7. A process that ended meanwhile gives an empty line and
    // is skipped.
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(line.substr(close_paren + 2));
    char state = 0;
    int ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Debian's bash reads ~/.bashrc (and /etc/bash.bashrc) for every command
// sshd starts through it, the ForceCommand included, unless it is a shell
// inside another one: SHLVL set. sshd keeps one list of SetEnv variables,
// the first global line's or a matching Match block's, so SHLVL=1 joins
// every SetEnv line of `extra_config`, and stands on a global line of its
// own where there is none.
std::string with_shell_level(const std::string& extra_config) {
  std::istringstream lines(extra_config);
  std::string joined;
  bool in_match = false;
  bool global_set_env = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    // Never reset, since a Match block runs until the next Match line or the end of the file.
    if (keyword == "Match") in_match = true;
    if (keyword == "SetEnv") {
      line += " SHLVL=1";
      global_set_env = global_set_env || !in_match;
    }
    joined += line + "\n";
  }
  // The line of its own has to come first, because after a Match line it would belong to that
  // block. For "Match User x" followed by "SetEnv A=1" the result is "SetEnv SHLVL=1" on top and
  // "SetEnv A=1 SHLVL=1" inside the block.
  return (global_set_env ? "" : "SetEnv SHLVL=1\n") + joined;
}

}  // namespace

const std::optional<TestUser>& test_user() {
  // Prepared on the first call and kept for the life of the process, a failure included: without
  // root the answer stays empty.
  static const std::optional<TestUser> user = prepare_test_user();
  return user;
}

// A file that cannot be opened reads as empty text. start() relies on this when it measures the
// log before sshd has made one.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Single quotes keep everything literal but themselves, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', still one
// argument.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  std::array<char, 4096> buffer{};
  std::size_t count = 0;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), count);
  // Called after the output was read to its end, so the command cannot block on a full pipe while
  // this waits for it. A failure is recorded without ending the test, and the output is still
  // returned.
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
  return output;
}

ScratchDir::ScratchDir(const std::string& purpose)
    : path_(fs::temp_directory_path() / ("velkanter-" + purpose + "-" + platform::new_uuid_v4())) {
  fs::create_directories(path_);
  ::chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all does not throw for file system errors, which in a destructor
  // would end the process.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Binding to port 0 lets the kernel choose. The port is free again once the socket closes, so
// another process can take it before sshd binds it; start() handles that case.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

Sshd::Sshd(std::string extra_config, std::string sftp_subsystem, StartUpFiles start_up)
    : scratch_("sshd"), port_(free_port()) {
  const fs::path& dir = scratch_.path();
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote((dir / "host_ed25519").string()));
  run_shell("ssh-keygen -q -t rsa -b 2048 -N '' -f " + shell_quote((dir / "host_rsa").string()));
  write_text(dir / "authorized_keys", "");
  ::chmod((dir / "authorized_keys").c_str(), 0644);
  const std::string user = test_user() ? test_user()->name : std::string(kUserName);
  // For most keywords sshd keeps the first value it meets, so a global "MaxAuthTries 2" in
  // extra_config does not displace the 20 set here, while a Match block can. extra_config stands
  // last so that its Match blocks do not swallow these lines.
  std::ostringstream config;
  config << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << (dir / "host_ed25519").string() << "\n"
         << "HostKey " << (dir / "host_rsa").string() << "\n"
         << "PidFile " << (dir / "sshd.pid").string() << "\n"
         << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
         << "StrictModes no\n"
         << "UsePAM no\n"
         << "PasswordAuthentication yes\n"
         << "PermitEmptyPasswords no\n"
         << "KbdInteractiveAuthentication no\n"
         << "PubkeyAuthentication yes\n"
         << "PermitRootLogin no\n"
         << "AllowUsers " << user << "\n"
         << "AllowTcpForwarding yes\n"
         << "MaxStartups 100\n"
         << "MaxAuthTries 20\n"
         << (sftp_subsystem.empty() ? std::string() : "Subsystem sftp " + sftp_subsystem + "\n")
         << "LogLevel VERBOSE\n"
         << (start_up == StartUpFiles::Read ? extra_config
                                             : "ForceCommand " + std::string(VELKANTER_SESSION_SHELL) + "\n" +
                                                   with_shell_level(extra_config))
         << "\n";
  write_text(dir / "sshd_config", config.str());
  start();
}

Sshd::~Sshd() { stop(); }

void Sshd::start() {
  if (pid_ > 0) return;
  // sshd refuses to start without its privilege-separation directory.
  if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
    fs::create_directories("/run/sshd");
    ::chmod("/run/sshd", 0755);
  }
  const fs::path config = scratch_.path() / "sshd_config";
  const fs::path log_path = scratch_.path() / "sshd.log";
  // After a restart the log still holds the last server's lines; only what
  // this one writes counts.
  const std::size_t log_start = log().size();
  // The path strings are built before this point, so the child needs no allocation between fork
  // and exec.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Exit status 126 stands for a failed mount set-up, 127 for a failed exec.
    if (!planted_.empty() && !enter_planted_namespace()) ::_exit(126);
    // A test process that dies without stopping it takes it along.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(log, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  // The port was free when it was chosen, but a test running beside this one
  // may have taken it since: only our own server's word counts, and a lost
  // port is chosen anew.
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
  // 250 rounds with a 20 ms pause give the server at least five seconds.
  for (int attempt = 0; attempt < 250; ++attempt) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has just been reaped, so its pid may be reused; forgetting it keeps stop() from
      // signalling a stranger.
      pid_ = -1;
      // move_to_port() deletes the log, so one such message is not counted twice. The retries are
      // counted over the life of the object, not per start.
      if (log().find("Address already in use") != std::string::npos && port_retries_ < 5) {
        ++port_retries_;
        move_to_port(free_port());
        start();
        return;
      }
      FAIL() << "sshd ended at start-up:\n" << log();
    }
    // Neither test is enough alone: a foreign listener would also accept the connection, and the
    // log line proves that this server owns the port.
    if (log().find(listening, log_start) != std::string::npos && accepts_connections(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set here, so the destructor still ends the server.
  FAIL() << "sshd does not listen on port " << port_ << ":\n" << log();
}

void Sshd::plant_start_up_files(const fs::path& marks) {
  // The planted files are mounted by the child that start() forks, so a server already running
  // would not see them.
  stop();
  write_text(marks, "");
  ::chmod(marks.c_str(), 0666);
  const fs::path home = fs::path("/home") / (test_user() ? test_user()->name : std::string(kUserName));
  planted_.clear();
  for (const fs::path& target : {fs::path("/etc/profile"), fs::path("/etc/bash.bashrc"), home / ".profile",
                                 home / ".bashrc", home / ".bash_profile", home / ".bash_login"}) {
    // A bind mount needs an existing target, so start-up files this machine lacks are left out.
    if (!fs::exists(target)) continue;
    // Joined as text, since the path operator drops its left side when the right one is absolute.
    // /etc/profile ends up as planted/etc/profile in the scratch directory.
    const fs::path planted = scratch_.path() / ("planted" + target.string());
    fs::create_directories(planted.parent_path());
    write_text(planted, "echo " + shell_quote(target.string()) + " >> " + shell_quote(marks.string()) + "\n");
    ::chmod(planted.c_str(), 0644);
    planted_.emplace_back(planted.string(), target.string());
  }
  start();
}

// In the forked child: only system calls on strings made before the fork.
bool Sshd::enter_planted_namespace() const {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Makes the copied mount tree private first; where mounts are shared, the binds below would
  // otherwise spread to the rest of the machine.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const auto& [planted, target] : planted_) {
    if (::mount(planted.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  return true;
}

void Sshd::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (pid_ <= 0) return;
  // The processes serving connections run in sessions of their own; killed
  // outright, they leave the clients with connections that simply end.
  for (int process : connection_processes()) ::kill(process, SIGKILL);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Walks the process tree below the listener, grandchildren included, and leaves out the listener
// itself. It needs the listener alive, since orphans get another parent, which is why stop() calls
// it before killing anything.
std::vector<int> Sshd::connection_processes() const {
  std::vector<int> all;
  if (pid_ <= 0) return all;
  std::vector<int> pending = children_of(pid_);
  while (!pending.empty()) {
    const int process = pending.back();
    pending.pop_back();
    all.push_back(process);
    for (int child : children_of(process)) pending.push_back(child);
  }
  return all;
}

void Sshd::freeze_connections() {
  for (int process : connection_processes()) ::kill(process, SIGSTOP);
}

// Stopped processes keep their parent, so the same walk finds them again.
void Sshd::thaw_connections() {
  for (int process : connection_processes()) ::kill(process, SIGCONT);
}

std::size_t Sshd::unread_bytes() const {
  // Lines of /proc/net/tcp: "sl local_address rem_address st
  // tx_queue:rx_queue ...", addresses as HEXADDR:HEXPORT.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t unread = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = local.find(':');
    const std::size_t queue_colon = queues.find(':');
    // State 01 is an established connection; the listening socket has another state and is passed
    // over.
    if (colon == std::string::npos || queue_colon == std::string::npos || state != "01") continue;
    // Matching the local port picks the server's end. The client's end of the same connection is
    // listed too, with this port as its remote one. Numbers are hexadecimal: 0100007F:1F90 is port
    // 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port_) continue;
    unread += std::stoul(queues.substr(queue_colon + 1), nullptr, 16);
  }
  return unread;
}

fs::path Sshd::host_key_public_path(const std::string& algorithm) const {
  // Any name other than "ssh-rsa" selects the ed25519 key.
  return scratch_.path() / (algorithm == "ssh-rsa" ? "host_rsa.pub" : "host_ed25519.pub");
}

std::string Sshd::host_key_text(const std::string& algorithm) const {
  std::istringstream fields(read_text(host_key_public_path(algorithm)));
  std::string type;
  std::string blob;
  fields >> type >> blob;
  return type + " " + blob;
}

// Appends, so keys authorized earlier stay valid. sshd reads the file at each login attempt and
// needs no restart.
void Sshd::authorize_key(const fs::path& public_key_path) {
  std::ofstream out(scratch_.path() / "authorized_keys", std::ios::app);
  out << read_text(public_key_path);
}

std::string Sshd::log() const { return read_text(scratch_.path() / "sshd.log"); }

void Sshd::move_to_port(std::uint16_t port) {
  const fs::path path = scratch_.path() / "sshd_config";
  std::string config = read_text(path);
  const std::string old_line = "Port " + std::to_string(port_) + "\n";
  // Needs the line for the current port_ in the file, as replace throws when find comes back
  // empty. That is why port_ changes last.
  config.replace(config.find(old_line), old_line.size(), "Port " + std::to_string(port) + "\n");
  write_text(path, config);
  std::error_code ignored;
  fs::remove(scratch_.path() / "sshd.log", ignored);
  port_ = port;
}

// Nothing here calls accept(): the kernel completes the handshakes and queues the connections
// until the backlog is full.
SilentListener::SilentListener(int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd_, backlog);
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace velkanter::ssh_testing
