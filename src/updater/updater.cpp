/*
 * Takes an update from the manifest to the replaced program file in three calls: check makes a
 * record and hands out its handle, download fills the record with verified bytes, and install
 * writes those bytes. mutex_ guards the records, the handle counter and the installed path. Since
 * release may erase a record while the lock is free, download and install copy what they need out
 * of it first. settings_ is const and is read without the lock.
 */
#include "updater/updater.hpp"

#include <algorithm>
#include <string_view>

#include "updater/executable_install.hpp"
#include "updater/minisign.hpp"

namespace velkanter::updater {
namespace {

constexpr const char* kUnknownRecord = "更新记录不存在或已释放";

// An unreadable version on either side counts as not newer, so it leads to no offer and no
// install.
bool newer_than_running(const std::string& candidate, const std::string& running) {
  const auto release = parse_version(candidate);
  const auto current = parse_version(running);
  return release && current && is_newer(*release, *current);
}

// The signature covers the package's bytes, and the trusted comment the
// signature: only a "version:X.Y.Z" field there ties the package to the
// version the manifest claims. Without it, whoever controls the manifest
// could offer any older signed release as a newer one.
bool trusted_comment_names_version(std::string_view comment, const std::string& version) {
  // Whole tab-separated fields are compared. With the fields "timestamp:1" and "version:1.4.0",
  // the first ends at the tab at index 11 and the second runs from 12 to the end at 25, which
  // matches 1.4.0. A field "version:1.4.0-beta" would not.
  const std::string wanted = "version:" + version;
  for (std::size_t begin = 0; begin <= comment.size();) {
    const std::size_t end = std::min(comment.find('\t', begin), comment.size());
    if (comment.substr(begin, end - begin) == wanted) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

FetchOptions Updater::fetch_options(std::size_t max_bytes, std::chrono::milliseconds time_limit,
                                    std::string oversize_text) const {
  FetchOptions options;
  options.max_bytes = max_bytes;
  options.time_limit = time_limit;
  options.oversize_text = std::move(oversize_text);
  options.ca_file = settings_.ca_file;
  options.user_agent = "Velkanter/" + settings_.current_version;
  return options;
}

Result<ReleaseManifest, std::string> Updater::read_manifest(
    const std::string& endpoint, std::chrono::milliseconds time_limit) const {
  auto text = fetch_https(endpoint, fetch_options(settings_.manifest_limit, time_limit,
                                                  "更新清单超过大小上限，已拒绝"));
  if (!text) return unexpected(std::move(text).error());
  return parse_release_manifest(*text, platform_key());
}

// time_limit applies to each endpoint separately, so three endpoints at 10 seconds may take 30
// seconds.
Result<std::optional<UpdateOffer>, std::string> Updater::check(
    std::chrono::milliseconds time_limit) {
  if (settings_.endpoints.empty()) return unexpected(std::string("未配置更新地址"));
  std::string last_failure;
  for (const std::string& endpoint : settings_.endpoints) {
    auto release = read_manifest(endpoint, time_limit);
    if (!release) {
      last_failure = std::move(release).error();
      continue;
    }
    // The first endpoint whose manifest can be read decides: a release that is not newer ends the
    // search, and later endpoints are tried only after a failed fetch or parse.
    if (!newer_than_running(release->version, settings_.current_version)) {
      return std::optional<UpdateOffer>();
    }
    if (!is_https_url(release->url)) {
      return unexpected("只允许 HTTPS 地址：" + release->url);
    }
    std::lock_guard lock(mutex_);
    // The offer copies its fields before the next step moves release into the record; in the other
    // order it would read moved-from strings.
    UpdateOffer offer{next_handle_++, settings_.current_version, release->version,
                      release->notes, release->pub_date};
    records_.emplace(offer.handle, Record{std::move(release).value(), false, nullptr});
    return std::optional<UpdateOffer>(std::move(offer));
  }
  return unexpected(std::move(last_failure));
}

Result<std::string, std::string> Updater::fetch_verified(const ReleaseManifest& release,
                                                         const FetchObserver& observer) const {
  // Key and signature first: nothing is fetched that could not be accepted.
  auto key = read_public_key(settings_.public_key);
  if (!key) return unexpected(std::move(key).error());
  auto signature = read_signature(release.signature);
  if (!signature) return unexpected(std::move(signature).error());
  if (!trusted_comment_names_version(signature->trusted_comment, release.version)) {
    return unexpected("更新包签名的可信注释未注明版本 " + release.version + "（应含 version:" + release.version +
                      "），已拒绝");
  }
  auto package = fetch_https(release.url,
                             fetch_options(settings_.download_limit, settings_.download_time_limit,
                                           "更新包超过大小上限，已拒绝"),
                             &observer);
  if (!package) return unexpected(std::move(package).error());
  // The comment checked above is proven only here, so the package must not leave this function
  // before this succeeds.
  auto verified = verify_signature(*package, *signature, *key);
  if (!verified) return unexpected(std::move(verified).error());
  return std::move(package).value();
}

Result<void, std::string> Updater::download(std::uint64_t handle, const FetchObserver& observer) {
  ReleaseManifest release;
  {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(handle);
    if (found == records_.end()) return unexpected(std::string(kUnknownRecord));
    if (found->second.downloading) return unexpected(std::string("该更新正在下载"));
    // Set before the lock is dropped, so a second download of the same handle is refused while
    // other handles may proceed.
    found->second.downloading = true;
    release = found->second.release;
  }
  auto package = fetch_verified(release, observer);
  std::lock_guard lock(mutex_);
  // The earlier iterator cannot be reused: release may have erased the record during the transfer,
  // and then the package is discarded.
  const auto found = records_.find(handle);
  if (found == records_.end()) return unexpected(std::string(kUnknownRecord));
  // Cleared before the failure test, otherwise a failed download would block a retry. A package
  // verified earlier stays in place on failure.
  found->second.downloading = false;
  if (!package) return unexpected(std::move(package).error());
  found->second.verified = std::make_shared<const std::string>(std::move(package).value());
  return {};
}

Result<void, std::string> Updater::install(std::uint64_t handle,
                                           const std::filesystem::path& executable) {
  // Shared ownership keeps the bytes alive while they are written, even if release erases the
  // record.
  std::shared_ptr<const std::string> package;
  std::string version;
  {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(handle);
    if (found == records_.end()) return unexpected(std::string(kUnknownRecord));
    package = found->second.verified;
    version = found->second.release.version;
  }
  if (!package) return unexpected(std::string("更新包尚未下载并通过签名校验"));
  if (!newer_than_running(version, settings_.current_version)) {
    return unexpected("版本 " + version + " 不比当前版本 " + settings_.current_version + " 新");
  }
  auto replaced = replace_executable(executable, *package);
  if (!replaced) return replaced;
  std::lock_guard lock(mutex_);
  // Reached only after a successful replacement, so a failed install leaves the earlier path as it
  // was.
  installed_ = executable;
  return {};
}

void Updater::release(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  records_.erase(handle);
}

std::optional<std::filesystem::path> Updater::installed_executable() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

}  // namespace velkanter::updater
