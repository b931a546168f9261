#pragma once
// The look before queuing: which planned transfers of one session would
// meet an existing target or a partial file that already holds data. Only
// metadata is read; nothing is changed, queued or announced.

#include "core/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"
#include "core/json.hpp"
#include "transfers/transfer_item.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::transfers {

struct TransferConflict {
  std::string local_path;
  std::string remote_path;
  std::string file_name;
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::optional<std::int64_t> source_modified_at;
  std::optional<std::int64_t> target_modified_at;
  std::uint64_t part_bytes = 0;

  bool operator==(const TransferConflict&) const = default;
};

json::Json transfer_conflict_to_json(const TransferConflict& conflict);

// Each pair is (local path, remote path) whatever the direction.
using PlannedTransfer = std::pair<std::string, std::string>;

// The pairs whose target exists or whose partial file holds a byte, and
// whose source is not a directory, in the order given; the first failure
// ends the call without a partial answer.
asio::awaitable<AppResult<std::vector<TransferConflict>>> inspect_transfer_conflicts(
    sessions::SessionRegistry& sessions, std::string session_id, TransferDirection direction,
    std::vector<PlannedTransfer> pairs);

// The attributes of a remote path (links followed), none when it is absent.
asio::awaitable<AppResult<std::optional<sftp::Attributes>>> remote_metadata(
    sftp::SftpClient& client, std::string path);

}  // namespace velkanter::transfers
