#pragma once
// The host keys the user has trusted: the known_hosts file in the data
// directory and, while the process runs, its entries in memory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"

namespace velkanter::host_keys {

// Host entry text ("host", or "[host]:port" for ports other than 22) to the
// trusted key text in OpenSSH form, comment included when the file had one.
using KnownHostEntries = std::map<std::string, std::string>;

class KnownHostStore {
 public:
  KnownHostStore(std::filesystem::path file_path, KnownHostEntries entries);
  // Moving is for handing the store over while it is built; the source is
  // locked so that a move never sees a half-changed map.
  KnownHostStore(KnownHostStore&& other);
  KnownHostStore(const KnownHostStore&) = delete;
  KnownHostStore& operator=(const KnownHostStore&) = delete;
  KnownHostStore& operator=(KnownHostStore&&) = delete;

  const std::filesystem::path& file_path() const { return file_path_; }

  // A copy of the key text stored for the host entry text.
  std::optional<std::string> find(const std::string& host_entry) const;

  // A copy of every entry.
  KnownHostEntries entries() const;

  // Runs `change` on the entries with the lock held for the whole call, so
  // that a change and the file write that follows it cannot interleave with
  // another one.
  template <class Change>
  decltype(auto) with_entries(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(entries_);
  }

 private:
  std::filesystem::path file_path_;
  mutable std::mutex mutex_;
  KnownHostEntries entries_;
};

// Reads the known_hosts file: a missing file is an empty map; a file that
// cannot be read, is not UTF-8 or holds a line whose key does not parse is
// Storage.
AppResult<KnownHostEntries> load_known_hosts(const std::filesystem::path& path);

// Checks that the text is an OpenSSH public key ("type base64 [comment]");
// answers the reason when it is not.
std::optional<std::string> openssh_public_key_fault(const std::string& key_text);

// The entry text of a server: the host itself for port 22, else
// "[host]:port". The host is used as given: no case folding, no lookup.
std::string known_host_key(std::string_view host, std::uint16_t port);

// A copy of the key text trusted for the server, or none.
std::optional<std::string> lookup_known_host(const KnownHostStore& store, std::string_view host,
                                             std::uint16_t port);

// Trusts the key for the server, replacing an earlier key: under the store
// lock, reads the file afresh, adds the entry and rewrites the file, and the
// map becomes the file's entries. The key is stored in its OpenSSH form
// without the comment.
// Failures: Validation "主机公钥无效：<reason>" for a key that does not parse;
// Validation "主机地址无效，无法记住主机密钥" for a host whose entry could not
// be read back from the file as itself (empty, white space or control
// characters, a leading "#"); Ssh when the key cannot be encoded again;
// Storage when the file cannot be read again (an invalid line as at
// start-up) or written; then the file is left as it was and the new entry is
// kept in memory.
AppResult<void> remember_host_key(KnownHostStore& store, std::string_view host, std::uint16_t port,
                                  const std::string& key_text);

// Writes every entry ("entry key LF") to a sibling "known_hosts.tmp.<random>"
// and moves it over the file. The caller holds the entries' lock and the
// store lock (store_lock.hpp).
AppResult<void> save_known_hosts(const std::filesystem::path& file_path, const KnownHostEntries& entries);

}  // namespace velkanter::host_keys
