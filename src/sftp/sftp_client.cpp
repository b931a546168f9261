#include "sftp/sftp_client.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime.hpp"
#include "sftp/sftp_client_core.hpp"

namespace velkanter::sftp {

namespace {

// What a request carries at most without the server's limits: version 3
// servers must take packets of 34000 bytes.
constexpr std::size_t kDefaultChunk = 32768;
constexpr std::uint64_t kDefaultMaxRequest = 34000;
// Our own largest request payload, whatever the server allows.
constexpr std::size_t kLargestChunk = 64 * 1024;
// Bytes kept in flight by one stream: enough for a link of some tens of
// milliseconds' round trip.
constexpr std::size_t kBytesInFlight = 4 * 1024 * 1024;
constexpr std::size_t kLeastRequestsInFlight = 4;

std::string path_body(std::string_view path) {
  FieldWriter writer;
  writer.string(path);
  return std::move(writer).take();
}

SftpResult<void> status_outcome(const Reply& reply) {
  if (reply.type != PacketType::Status) return unexpected(SftpError::unexpected_packet());
  if (reply.status.code != kOk) return unexpected(SftpError::from_status(reply.status));
  return {};
}

// A status reply where another packet was wanted is the server's refusal.
SftpError refusal_or_unexpected(const Reply& reply) {
  if (reply.type == PacketType::Status) return SftpError::from_status(reply.status);
  return SftpError::unexpected_packet();
}

// Appends the names of one directory read. Only the end-of-file status ends
// a listing, and every other answer carries at least one name: a reply
// without names would have the client ask forever, and a server that never
// stops naming entries would fill the memory, so both fail the listing.
SftpResult<void> take_directory_names(SftpResult<Reply>& reply, std::vector<NameEntry>& entries) {
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->type != PacketType::Name) return unexpected(refusal_or_unexpected(*reply));
  if (reply->names.empty()) return unexpected(SftpError::io("a directory read answered no names"));
  if (reply->names.size() > kSftpDirectoryEntryLimit - entries.size()) {
    return unexpected(SftpError::limit_exceeded("a directory of more than " +
                                                std::to_string(kSftpDirectoryEntryLimit) + " entries"));
  }
  std::move(reply->names.begin(), reply->names.end(), std::back_inserter(entries));
  return {};
}

}  // namespace

SftpError SftpError::from_status(const StatusReply& reply) {
  return {reply.code, status_name(reply.code) + ": " + reply.message};
}

namespace {

asio::awaitable<void> close_channel(std::shared_ptr<ssh::SshChannel> channel) { co_await channel->close(); }

// The one reader of the channel: frames the replies and hands each over.
// It takes whatever has arrived in one turn, so that a burst of replies
// costs one trip to the connection.
asio::awaitable<void> read_replies(std::shared_ptr<SftpClient::Core> core) {
  std::string buffer;
  for (;;) {
    std::vector<ssh::ChannelMessage> lot = co_await core->channel->read_ready();
    for (ssh::ChannelMessage& message : lot) {
      using Kind = ssh::ChannelMessage::Kind;
      if (message.kind == Kind::ExtendedData || message.kind == Kind::ExitStatus ||
          message.kind == Kind::ExitSignal) {
        continue;
      }
      if (message.kind != Kind::Data) {
        core->break_stream(SftpError::io("the SFTP channel closed"));
        co_return;
      }
      if (!core->take_framed(buffer, message.data)) {
        co_await core->channel->close();
        co_return;
      }
    }
  }
}

}  // namespace

SftpClient::SftpClient(asio::any_io_executor executor, std::shared_ptr<Core> core)
    : executor_(std::move(executor)), core_(std::move(core)) {}

SftpClient::~SftpClient() {
  core_->break_stream(SftpError::io("the SFTP client was closed"));
  // The client is gone: nobody is left to tell.
  spawn_task(executor_, "关闭 SFTP 通道", close_channel(core_->channel));
}

asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> SftpClient::start(asio::any_io_executor executor,
                                                                           std::shared_ptr<ssh::SshChannel> channel,
                                                                           std::chrono::milliseconds start_limit) {
  auto core = std::make_shared<Core>(executor, std::move(channel));
  core->reply_limit_ms = start_limit.count();
  std::shared_ptr<SftpClient> client(new SftpClient(executor, core));
  // Every request waiting for a reply fails with it, instead of waiting on.
  auto reader_failed = [core](std::string text) {
    core->break_stream(SftpError::io("the SFTP reply reader failed: " + text));
  };
  spawn_task(executor, "SFTP 回复读取", read_replies(core), std::move(reader_failed));
  auto started = co_await client->handshake();
  if (!started) co_return unexpected(std::move(started).error());
  co_return client;
}

asio::awaitable<SftpResult<void>> SftpClient::handshake() {
  auto pending = std::make_shared<Pending>(executor_);
  {
    std::lock_guard lock(core_->mutex);
    core_->version_waiter = pending;
  }
  if (auto sent = co_await core_->channel->write(frame_init()); !sent) {
    co_return unexpected(SftpError::io(sent.error().text()));
  }
  auto answered = co_await wait(pending);
  if (!answered) co_return unexpected(std::move(answered).error());
  auto version = parse_version(answered->data);
  if (!version) co_return unexpected(SftpError::unexpected_packet());
  if (version->version < 3) {
    co_return unexpected(SftpError::io("the server speaks SFTP version " + std::to_string(version->version)));
  }
  extensions_ = std::move(version->extensions);
  if (announces("limits@openssh.com")) {
    auto reply = co_await exchange(PacketType::Extended, path_body("limits@openssh.com"));
    if (!reply) co_return unexpected(std::move(reply).error());
    if (reply->type != PacketType::ExtendedReply) co_return unexpected(refusal_or_unexpected(*reply));
    limits_ = parse_limits(reply->data);
    if (!limits_) co_return unexpected(SftpError::unexpected_packet());
  }
  if (limits_) {
    const auto within = [](std::uint64_t limit, std::size_t ours) {
      return limit == 0 ? ours : static_cast<std::size_t>(std::min<std::uint64_t>(limit, ours));
    };
    read_chunk_ = std::max<std::size_t>(1, within(limits_->max_read_length, kLargestChunk));
    write_chunk_ = std::max<std::size_t>(1, within(limits_->max_write_length, kLargestChunk));
    max_request_ = limits_->max_packet_length == 0 ? UINT32_MAX : limits_->max_packet_length;
    core_->reply_cap = std::clamp<std::uint64_t>(limits_->max_packet_length + 1024, kSftpLeastReplyCap, kSftpGreatestReplyCap);
    // A write must fit the packet limit with its header and handle.
    if (limits_->max_packet_length != 0 && limits_->max_packet_length > 1024) {
      write_chunk_ = std::min<std::size_t>(write_chunk_, limits_->max_packet_length - 1024);
    }
  } else {
    read_chunk_ = kDefaultChunk;
    write_chunk_ = kDefaultChunk;
    max_request_ = kDefaultMaxRequest;
  }
  co_return SftpResult<void>{};
}

void SftpClient::set_reply_time_limit(std::chrono::milliseconds limit) { core_->reply_limit_ms = limit.count(); }

std::chrono::milliseconds SftpClient::reply_time_limit() const {
  return std::chrono::milliseconds(core_->reply_limit_ms.load());
}

bool SftpClient::broken() const {
  std::lock_guard lock(core_->mutex);
  return core_->broken.has_value();
}

bool SftpClient::announces(std::string_view extension) const {
  return std::any_of(extensions_.begin(), extensions_.end(),
                     [&](const auto& pair) { return pair.first == extension && pair.second == "1"; });
}

asio::awaitable<SftpResult<std::shared_ptr<SftpClient::Pending>>> SftpClient::send(PacketType type,
                                                                                     std::string body) {
  std::vector<std::string> bodies;
  bodies.push_back(std::move(body));
  auto sent = co_await send_all(type, std::move(bodies));
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return std::move(sent->front());
}

asio::awaitable<SftpResult<std::vector<std::shared_ptr<SftpClient::Pending>>>> SftpClient::send_all(
    PacketType type, std::vector<std::string> bodies) {
  std::vector<std::shared_ptr<Pending>> pendings;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->broken) co_return unexpected(*core_->broken);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      auto pending = std::make_shared<Pending>(executor_);
      pending->id = core_->next_id++;
      core_->waiting.emplace(pending->id, pending);
      pendings.push_back(std::move(pending));
    }
  }
  auto forget_all = [&] {
    for (const auto& pending : pendings) forget(pending);
  };
  std::string packets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::string packet = frame_request(type, pendings[i]->id, bodies[i]);
    if (packet.size() - 4 > max_request_) {
      forget_all();
      co_return unexpected(SftpError::limit_exceeded("request of " + std::to_string(packet.size() - 4) +
                                                     " bytes, the server takes " + std::to_string(max_request_)));
    }
    if (packets.empty()) {
      packets = std::move(packet);
    } else {
      packets += packet;
    }
  }
  // Registered before they go out, so that no reply can come first.
  if (auto sent = co_await core_->channel->write(std::move(packets)); !sent) {
    forget_all();
    co_return unexpected(SftpError::io(sent.error().text()));
  }
  co_return pendings;
}

asio::awaitable<SftpResult<Reply>> SftpClient::wait(std::shared_ptr<Pending> pending) {
  // A reply that is in already is taken without a timer or a wake-up: in
  // a stream with many requests in flight, most are.
  {
    std::lock_guard lock(core_->mutex);
    if (pending->outcome) co_return std::move(*pending->outcome);
  }
  // The time limit rings the same bell. A race between the bell and the
  // timer would, once the reply is in, still wait for the cancelled timer
  // to come back through the runtime's queue, by way of another thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, reply_time_limit());
  timer.async_wait([pending](const asio::error_code& error) {
    if (!error) pending->bell.try_send(asio::error_code{}, false);
  });
  asio::error_code bell_error;
  co_await pending->bell.async_receive(asio::redirect_error(asio::use_awaitable, bell_error));
  std::lock_guard lock(core_->mutex);
  if (!pending->outcome) {
    core_->waiting.erase(pending->id);
    if (core_->version_waiter == pending) core_->version_waiter.reset();
    co_return unexpected(SftpError::timeout());
  }
  co_return std::move(*pending->outcome);
}

void SftpClient::forget(const std::shared_ptr<Pending>& pending) {
  std::lock_guard lock(core_->mutex);
  const auto found = core_->waiting.find(pending->id);
  if (found != core_->waiting.end() && found->second == pending) core_->waiting.erase(found);
}

namespace {

asio::awaitable<void> send_detached(std::shared_ptr<SftpClient> client, PacketType type, std::string body) {
  auto sent = co_await client->send(type, std::move(body));
  if (sent) client->forget(*sent);
}

}  // namespace

void SftpClient::send_and_forget(PacketType type, std::string body) {
  // A request cut off halfway leaves the stream's framing broken.
  auto send_failed = [core = core_](std::string text) {
    core->break_stream(SftpError::io("an SFTP request failed to go out: " + text));
  };
  spawn_task(executor_, "SFTP 请求", send_detached(shared_from_this(), type, std::move(body)),
             std::move(send_failed));
}

asio::awaitable<SftpResult<Reply>> SftpClient::exchange(PacketType type, std::string body) {
  auto pending = co_await send(type, std::move(body));
  if (!pending) co_return unexpected(std::move(pending).error());
  co_return co_await wait(std::move(*pending));
}

asio::awaitable<SftpResult<void>> SftpClient::exchange_status(PacketType type, std::string body) {
  auto reply = co_await exchange(type, std::move(body));
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return status_outcome(*reply);
}

asio::awaitable<SftpResult<Attributes>> SftpClient::attributes_request(PacketType type, std::string path) {
  auto reply = co_await exchange(type, path_body(path));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->type != PacketType::Attrs) co_return unexpected(refusal_or_unexpected(*reply));
  co_return std::move(reply->attributes);
}

asio::awaitable<SftpResult<Attributes>> SftpClient::stat(std::string path) {
  return attributes_request(PacketType::Stat, std::move(path));
}

asio::awaitable<SftpResult<Attributes>> SftpClient::lstat(std::string path) {
  return attributes_request(PacketType::Lstat, std::move(path));
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, Attributes attributes) {
  FieldWriter writer;
  writer.string(path).attributes(attributes);
  return exchange_status(PacketType::Setstat, std::move(writer).take());
}

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  auto reply = co_await exchange(PacketType::Realpath, path_body(path));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->type != PacketType::Name) co_return unexpected(refusal_or_unexpected(*reply));
  if (reply->names.empty()) co_return unexpected(SftpError{std::nullopt, "no file"});
  co_return std::move(reply->names.front().name);
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path, Attributes attributes) {
  FieldWriter writer;
  writer.string(path).attributes(attributes);
  return exchange_status(PacketType::Mkdir, std::move(writer).take());
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  return exchange_status(PacketType::Rmdir, path_body(path));
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  return exchange_status(PacketType::Remove, path_body(path));
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string old_path, std::string new_path) {
  FieldWriter writer;
  writer.string(old_path).string(new_path);
  return exchange_status(PacketType::Rename, std::move(writer).take());
}

asio::awaitable<SftpResult<void>> SftpClient::posix_rename(std::string old_path, std::string new_path) {
  if (!announces("posix-rename@openssh.com")) return rename(std::move(old_path), std::move(new_path));
  FieldWriter writer;
  writer.string("posix-rename@openssh.com").string(old_path).string(new_path);
  return exchange_status(PacketType::Extended, std::move(writer).take());
}

asio::awaitable<SftpResult<std::vector<NameEntry>>> SftpClient::read_directory(std::string path) {
  auto opened = co_await exchange(PacketType::Opendir, path_body(path));
  if (!opened) co_return unexpected(std::move(opened).error());
  if (opened->type != PacketType::Handle) co_return unexpected(refusal_or_unexpected(*opened));
  const std::string handle_body = path_body(opened->handle);
  std::vector<NameEntry> entries;
  for (;;) {
    auto reply = co_await exchange(PacketType::Readdir, handle_body);
    if (reply && reply->type == PacketType::Status && reply->status.code == kEof) break;
    auto taken = take_directory_names(reply, entries);
    if (taken) continue;
    send_and_forget(PacketType::Close, handle_body);
    co_return unexpected(std::move(taken).error());
  }
  auto closed = co_await exchange_status(PacketType::Close, handle_body);
  if (!closed) co_return unexpected(std::move(closed).error());
  co_return entries;
}

asio::awaitable<SftpResult<std::unique_ptr<SftpFile>>> SftpClient::open(std::string path, std::uint32_t flags,
                                                                        Attributes attributes) {
  FieldWriter writer;
  writer.string(path).u32(flags).attributes(attributes);
  auto reply = co_await exchange(PacketType::Open, std::move(writer).take());
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->type != PacketType::Handle) co_return unexpected(refusal_or_unexpected(*reply));
  co_return std::make_unique<SftpFile>(shared_from_this(), std::move(reply->handle));
}

// ---------------------------------------------------------------------------
// SftpFile

SftpFile::SftpFile(std::shared_ptr<SftpClient> client, std::string handle)
    : client_(std::move(client)), handle_(std::move(handle)) {}

SftpFile::~SftpFile() {
  drop_reads();
  for (auto& write : writes_) client_->forget(write.pending);
  if (!closed_) client_->send_and_forget(PacketType::Close, path_body(handle_));
}

std::size_t SftpFile::window(std::size_t chunk) const {
  return std::max(kLeastRequestsInFlight, kBytesInFlight / std::max<std::size_t>(chunk, 1));
}

void SftpFile::drop_reads() {
  for (auto& read : reads_) client_->forget(read.pending);
  reads_.clear();
}

asio::awaitable<SftpResult<void>> SftpFile::fill_read_ahead() {
  const std::size_t chunk = client_->read_chunk();
  const std::size_t target = std::min(read_window_, window(chunk));
  // Topped up a quarter of the window at a time, in one write: a request
  // sent for every reply taken costs the connection a packet and a send
  // each.
  const std::size_t batch = std::max<std::size_t>(1, target / 4);
  if (reads_.size() + batch > target) co_return SftpResult<void>{};
  std::vector<std::string> bodies;
  std::vector<InFlight> asked;
  while (!end_seen_ && reads_.size() + asked.size() < target && next_read_offset_ < read_ahead_end_) {
    const auto length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, read_ahead_end_ - next_read_offset_));
    FieldWriter writer;
    writer.string(handle_).u64(next_read_offset_).u32(length);
    bodies.push_back(std::move(writer).take());
    asked.push_back(InFlight{next_read_offset_, length, nullptr});
    next_read_offset_ += length;
  }
  if (asked.empty()) co_return SftpResult<void>{};
  auto sent = co_await client_->send_all(PacketType::Read, std::move(bodies));
  if (!sent) co_return unexpected(std::move(sent).error());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    asked[i].pending = std::move((*sent)[i]);
    reads_.push_back(std::move(asked[i]));
  }
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<std::string>> SftpFile::read(std::size_t max) {
  while (buffered_at_ >= buffered_.size()) {
    buffered_.clear();
    buffered_at_ = 0;
    if (auto filled = co_await fill_read_ahead(); !filled) co_return unexpected(std::move(filled).error());
    if (reads_.empty()) co_return std::string();
    InFlight oldest = std::move(reads_.front());
    reads_.pop_front();
    auto reply = co_await client_->wait(oldest.pending);
    if (!reply) {
      drop_reads();
      co_return unexpected(std::move(reply).error());
    }
    if (reply->type == PacketType::Status && reply->status.code == kEof) {
      end_seen_ = true;
      drop_reads();
      co_return std::string();
    }
    if (reply->type != PacketType::Data) {
      drop_reads();
      co_return unexpected(refusal_or_unexpected(*reply));
    }
    if (reply->data.size() > oldest.length) {
      drop_reads();
      co_return unexpected(SftpError::unexpected_packet());
    }
    if (reply->data.empty()) {
      end_seen_ = true;
      drop_reads();
      co_return std::string();
    }
    if (reply->data.size() < oldest.length) {
      // A short read leaves a gap before the requests behind it: ask again
      // from where this one ended.
      drop_reads();
      next_read_offset_ = oldest.offset + reply->data.size();
    } else {
      read_window_ = std::min(read_window_ * 2, window(client_->read_chunk()));
    }
    buffered_ = std::move(reply->data);
  }
  const std::size_t count = std::min(max, buffered_.size() - buffered_at_);
  // A reader that takes whole replies (a transfer does) takes each without
  // a copy.
  if (buffered_at_ == 0 && count == buffered_.size()) {
    std::string whole = std::move(buffered_);
    buffered_.clear();
    co_return whole;
  }
  std::string out = buffered_.substr(buffered_at_, count);
  buffered_at_ += count;
  co_return out;
}

asio::awaitable<SftpResult<void>> SftpFile::settle_oldest_write() {
  InFlight oldest = std::move(writes_.front());
  writes_.pop_front();
  auto reply = co_await client_->wait(oldest.pending);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return status_outcome(*reply);
}

asio::awaitable<SftpResult<void>> SftpFile::write(std::string bytes) {
  if (write_failure_) co_return unexpected(*write_failure_);
  const std::size_t chunk = client_->write_chunk();
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = std::min(chunk, bytes.size() - at);
    FieldWriter writer;
    writer.string(handle_).u64(write_offset_).string(std::string_view(bytes).substr(at, length));
    auto sent = co_await client_->send(PacketType::Write, std::move(writer).take());
    if (!sent) {
      write_failure_ = sent.error();
      co_return unexpected(std::move(sent).error());
    }
    writes_.push_back(InFlight{write_offset_, static_cast<std::uint32_t>(length), std::move(*sent)});
    write_offset_ += length;
    at += length;
    while (writes_.size() >= window(chunk)) {
      if (auto settled = co_await settle_oldest_write(); !settled) {
        write_failure_ = settled.error();
        co_return unexpected(std::move(settled).error());
      }
    }
  }
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> SftpFile::close() {
  drop_reads();
  while (!writes_.empty() && !write_failure_) {
    if (auto settled = co_await settle_oldest_write(); !settled) write_failure_ = settled.error();
  }
  for (auto& write : writes_) client_->forget(write.pending);
  writes_.clear();
  closed_ = true;
  if (write_failure_) {
    client_->send_and_forget(PacketType::Close, path_body(handle_));
    co_return unexpected(*write_failure_);
  }
  auto reply = co_await client_->exchange(PacketType::Close, path_body(handle_));
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return status_outcome(*reply);
}

asio::awaitable<SftpResult<void>> SftpFile::set_attributes(Attributes attributes) {
  FieldWriter writer;
  writer.string(handle_).attributes(attributes);
  auto reply = co_await client_->exchange(PacketType::Fsetstat, std::move(writer).take());
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return status_outcome(*reply);
}

}  // namespace velkanter::sftp
