#include "transfers/transfer_manager.hpp"

namespace velkanter {

void TransferManager::insert(TransferItem item) {
  std::lock_guard items_lock(items_mutex_);
  std::lock_guard order_lock(order_mutex_);
  order_.push_back(item.id);
  std::string id = item.id;
  items_.insert_or_assign(std::move(id), std::move(item));
}

std::vector<TransferItem> TransferManager::list_newest_first() const {
  std::lock_guard items_lock(items_mutex_);
  std::lock_guard order_lock(order_mutex_);
  return snapshot_newest_first_locked();
}

std::vector<TransferItem> TransferManager::clear_finished_transfers() {
  std::lock_guard items_lock(items_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<std::string> kept;
  for (std::string& id : order_) {
    const auto found = items_.find(id);
    if (found != items_.end() && !is_finished(found->second.status)) {
      kept.push_back(std::move(id));
    } else {
      items_.erase(id);
    }
  }
  order_ = std::move(kept);
  return snapshot_newest_first_locked();
}

std::vector<TransferItem> TransferManager::snapshot_newest_first_locked() const {
  std::vector<TransferItem> out;
  out.reserve(order_.size());
  for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
    const auto found = items_.find(*id);
    if (found != items_.end()) out.push_back(found->second);
  }
  return out;
}

}  // namespace velkanter
