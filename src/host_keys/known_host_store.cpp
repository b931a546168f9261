#include "host_keys/known_host_store.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "store/atomic_file.hpp"
#include "store/store_lock.hpp"

namespace velkanter::host_keys {

KnownHostStore::KnownHostStore(std::filesystem::path file_path, KnownHostEntries entries)
    : file_path_(std::move(file_path)), entries_(std::move(entries)) {}

KnownHostStore::KnownHostStore(KnownHostStore&& other) {
  std::lock_guard lock(other.mutex_);
  file_path_ = std::move(other.file_path_);
  entries_ = std::move(other.entries_);
}

std::optional<std::string> KnownHostStore::find(const std::string& host_entry) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(host_entry);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

KnownHostEntries KnownHostStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

namespace {

// The algorithm name written at the start of the key blob, or none when the
// base64 text cannot be decoded that far.
std::optional<std::string> blob_algorithm(const std::string& base64) {
  if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> blob(base64.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
  if (decoded < 4) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) |
                               (std::uint32_t{blob[2]} << 8) | std::uint32_t{blob[3]};
  if (length > static_cast<std::uint32_t>(decoded) - 4) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(blob.data()) + 4, length);
}

using SshKey = std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)>;

struct ParsedPublicKey {
  std::string algorithm;
  SshKey key;
};

Result<ParsedPublicKey, std::string> parse_openssh_public_key(const std::string& key_text) {
  const std::vector<std::string> fields = platform::split_white_space(key_text);
  if (fields.empty()) return unexpected(std::string("missing public key"));
  const std::string& algorithm = fields[0];
  if (fields.size() < 2) return unexpected("missing key data after `" + algorithm + "`");
  const enum ssh_keytypes_e type = ssh_key_type_from_name(algorithm.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return unexpected("unknown key type `" + algorithm + "`");
  ssh_key raw_key = nullptr;
  const int imported = ssh_pki_import_pubkey_base64(fields[1].c_str(), type, &raw_key);
  SshKey key(raw_key, &ssh_key_free);
  if (imported != SSH_OK || !key) return unexpected("invalid key data for `" + algorithm + "`");
  // The reader trusts the name it is given; a blob of another algorithm must
  // not pass under a wrong name.
  const auto written = blob_algorithm(fields[1]);
  if (!written) return unexpected("invalid key data for `" + algorithm + "`");
  if (*written != algorithm) {
    return unexpected("key type `" + algorithm + "` does not match the key data (`" + *written + "`)");
  }
  return ParsedPublicKey{algorithm, std::move(key)};
}

std::optional<std::string> encode_openssh_public_key(const ParsedPublicKey& parsed) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(parsed.key.get(), &base64) != SSH_OK || !base64) return std::nullopt;
  std::string text = parsed.algorithm + " " + base64;
  ssh_string_free_char(base64);
  return text;
}

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// An entry written to the file must come back as the same entry: the reader
// splits lines at white space, skips "#" lines and needs UTF-8, so anything
// else would drop the entry, merge it into another line or leave a file that
// stops every later start-up.
bool entry_reads_back(std::string_view entry) {
  if (entry.empty() || entry.front() == '#' || !platform::is_valid_utf8(entry)) return false;
  if (platform::contains_white_space(entry)) return false;
  for (std::size_t at = 0; at < entry.size();) {
    const auto lead = static_cast<unsigned char>(entry[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(entry[at + i]) & 0x3F);
    if (is_control_character(c)) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::optional<std::string> openssh_public_key_fault(const std::string& key_text) {
  auto parsed = parse_openssh_public_key(key_text);
  if (!parsed) return std::move(parsed).error();
  return std::nullopt;
}

std::string known_host_key(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::optional<std::string> lookup_known_host(const KnownHostStore& store, std::string_view host,
                                             std::uint16_t port) {
  return store.find(known_host_key(host, port));
}

AppResult<void> save_known_hosts(const std::filesystem::path& file_path, const KnownHostEntries& entries) {
  std::string content;
  for (const auto& [entry, key_text] : entries) content += entry + " " + key_text + "\n";
  // A temporary of this save's own: a name shared with another writer would
  // have it rename the other's bytes.
  auto temporary = platform::write_new_file_durably(store::with_extension_replaced(file_path, "tmp"), content);
  if (!temporary) return fail(storage_error_from_io(temporary.error()));
  return store::replace_file(*temporary, file_path);
}

namespace {

// The file as it is now with the entry added, under the store lock: another
// process (velkanter-invoke beside the window) may have remembered keys since
// this one loaded it, and a rewrite from this process's copy would drop them.
// The map becomes the file's entries, the new one among them, even when the
// file cannot be read or written.
AppResult<void> add_to_file(const std::filesystem::path& file_path, KnownHostEntries& entries,
                            const std::string& entry, const std::string& key_text) {
  auto lock = store::lock_store_of(file_path);
  if (!lock) {
    entries.insert_or_assign(entry, key_text);
    return fail(std::move(lock).error());
  }
  auto on_disk = load_known_hosts(file_path);
  if (on_disk) entries = std::move(*on_disk);
  entries.insert_or_assign(entry, key_text);
  if (!on_disk) return fail(std::move(on_disk).error());
  return save_known_hosts(file_path, entries);
}

}  // namespace

AppResult<void> remember_host_key(KnownHostStore& store, std::string_view host, std::uint16_t port,
                                  const std::string& key_text) {
  auto parsed = parse_openssh_public_key(key_text);
  if (!parsed) return fail(AppError::validation("主机公钥无效：" + parsed.error()));
  const std::string entry = known_host_key(host, port);
  if (!entry_reads_back(entry)) return fail(AppError::validation("主机地址无效，无法记住主机密钥"));
  auto encoded = encode_openssh_public_key(*parsed);
  if (!encoded) return fail(AppError::ssh("unable to encode the public key"));
  return store.with_entries([&](KnownHostEntries& entries) {
    return add_to_file(store.file_path(), entries, entry, *encoded);
  });
}

namespace {

std::string line_fault_text(std::size_t line_number, const std::string& reason) {
  return "known_hosts 第 " + std::to_string(line_number) + " 行无效：" + reason;
}

// Adds the line's entry, or answers the reason it is invalid.
std::optional<std::string> add_line(std::string_view line, KnownHostEntries& entries) {
  const std::string trimmed = platform::trim_white_space(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::vector<std::string> fields = platform::split_white_space(trimmed);
  std::string key_text;
  for (std::size_t index = 1; index < fields.size(); ++index) {
    if (index > 1) key_text += ' ';
    key_text += fields[index];
  }
  if (auto fault = openssh_public_key_fault(key_text)) return fault;
  entries.insert_or_assign(fields[0], std::move(key_text));
  return std::nullopt;
}

}  // namespace

AppResult<KnownHostEntries> load_known_hosts(const std::filesystem::path& path) {
  KnownHostEntries entries;
  if (!platform::exists(path)) return entries;
  std::string text;
  if (auto error = platform::read_whole_file(path, text)) return fail(storage_error_from_io(error));
  if (!platform::is_valid_utf8(text)) {
    return fail(storage_error_from_io(std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  std::size_t line_number = 0;
  std::size_t line_begin = 0;
  while (line_begin <= text.size()) {
    ++line_number;
    std::size_t line_end = text.find('\n', line_begin);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string_view line(text.data() + line_begin, line_end - line_begin);
    if (auto fault = add_line(line, entries)) {
      return fail(AppError::storage(line_fault_text(line_number, *fault)));
    }
    line_begin = line_end + 1;
  }
  return entries;
}

}  // namespace velkanter::host_keys
