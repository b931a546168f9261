#pragma once
// A transfer as the page sees it. Only the id and the status exist until the
// transfer queue fills in paths, sizes, progress and checks.

#include <string>
#include <string_view>

#include "store/json_reader.hpp"

namespace velkanter {

enum class TransferStatus { Queued, Running, Paused, Completed, Failed, Cancelled };

// "queued", "running", "paused", "completed", "failed", "cancelled".
std::string_view transfer_status_text(TransferStatus status);

// Queued, running and paused transfers are not finished.
bool is_finished(TransferStatus status);

struct TransferItem {
  std::string id;
  TransferStatus status = TransferStatus::Queued;

  bool operator==(const TransferItem&) const = default;
};

json::Json transfer_item_to_json(const TransferItem& item);

}  // namespace velkanter
