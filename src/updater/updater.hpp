#pragma once
// The updater service: reads the release manifest from the configured
// endpoint, downloads the newer release and verifies its signature against
// the configured key (its signed trusted comment must name the manifest's
// version, "version:X.Y.Z"), and installs exactly the verified bytes over the
// program's file. Each found release is a record with a handle that the
// page holds until it lets go of it.
//
// Every call blocks on the network or the disk; callers run them on a
// thread of their own. The records' lock is never held across one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "updater/https_fetch.hpp"
#include "updater/release_manifest.hpp"

namespace velkanter::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // The base64 text of the minisign public key file; empty when none is
  // configured, which refuses every download.
  std::string public_key;
  std::string current_version;
  // Empty trusts the system's certificate store.
  std::string ca_file;
  std::size_t manifest_limit = std::size_t{1} << 20;
  std::size_t download_limit = std::size_t{256} << 20;
  std::chrono::milliseconds download_time_limit{std::chrono::minutes(30)};
};

struct UpdateOffer {
  std::uint64_t handle = 0;
  std::string current_version;
  std::string version;
  std::string notes;
  std::string date;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // None when the feed's release is not newer than the running version.
  Result<std::optional<UpdateOffer>, std::string> check(std::chrono::milliseconds time_limit);

  // Downloads the record's package and keeps it once its signature verifies.
  Result<void, std::string> download(std::uint64_t handle, const FetchObserver& observer);

  // Replaces `executable` with the record's verified package.
  Result<void, std::string> install(std::uint64_t handle, const std::filesystem::path& executable);

  // Forgets the record and its package; an unknown handle is ignored.
  void release(std::uint64_t handle);

  // The file that the last successful install wrote, for the restart.
  std::optional<std::filesystem::path> installed_executable() const;

 private:
  struct Record {
    ReleaseManifest release;
    bool downloading = false;
    std::shared_ptr<const std::string> verified;
  };

  Result<ReleaseManifest, std::string> read_manifest(const std::string& endpoint,
                                                     std::chrono::milliseconds time_limit) const;
  Result<std::string, std::string> fetch_verified(const ReleaseManifest& release,
                                                  const FetchObserver& observer) const;
  FetchOptions fetch_options(std::size_t max_bytes, std::chrono::milliseconds time_limit,
                             std::string oversize_text) const;

  const UpdaterSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Record> records_;
  std::uint64_t next_handle_ = 1;
  std::optional<std::filesystem::path> installed_;
};

}  // namespace velkanter::updater
