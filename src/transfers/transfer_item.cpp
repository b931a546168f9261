#include "transfers/transfer_item.hpp"

namespace velkanter {

std::string_view transfer_status_text(TransferStatus status) {
  switch (status) {
    case TransferStatus::Queued: return "queued";
    case TransferStatus::Running: return "running";
    case TransferStatus::Paused: return "paused";
    case TransferStatus::Completed: return "completed";
    case TransferStatus::Failed: return "failed";
    case TransferStatus::Cancelled: return "cancelled";
  }
  return "queued";
}

bool is_finished(TransferStatus status) {
  return status != TransferStatus::Queued && status != TransferStatus::Running &&
         status != TransferStatus::Paused;
}

json::Json transfer_item_to_json(const TransferItem& item) {
  json::Json out = json::Json::object();
  out["id"] = item.id;
  out["status"] = transfer_status_text(item.status);
  return out;
}

}  // namespace velkanter
