#pragma once
// The host keys the user has trusted: the known_hosts file in the data
// directory and, while the process runs, its entries in memory.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/app_error.hpp"

namespace velkanter {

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

}  // namespace velkanter
