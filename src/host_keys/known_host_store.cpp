#include "host_keys/known_host_store.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace velkanter {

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

}  // namespace

std::optional<std::string> openssh_public_key_fault(const std::string& key_text) {
  const std::vector<std::string> fields = platform::split_white_space(key_text);
  if (fields.empty()) return "missing public key";
  const std::string& algorithm = fields[0];
  if (fields.size() < 2) return "missing key data after `" + algorithm + "`";
  const enum ssh_keytypes_e type = ssh_key_type_from_name(algorithm.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return "unknown key type `" + algorithm + "`";
  ssh_key raw_key = nullptr;
  const int imported = ssh_pki_import_pubkey_base64(fields[1].c_str(), type, &raw_key);
  const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw_key, &ssh_key_free);
  if (imported != SSH_OK || !key) return "invalid key data for `" + algorithm + "`";
  // The reader trusts the name it is given; a blob of another algorithm must
  // not pass under a wrong name.
  const auto written = blob_algorithm(fields[1]);
  if (!written) return "invalid key data for `" + algorithm + "`";
  if (*written != algorithm) {
    return "key type `" + algorithm + "` does not match the key data (`" + *written + "`)";
  }
  return std::nullopt;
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

}  // namespace velkanter
