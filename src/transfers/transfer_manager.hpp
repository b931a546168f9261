#pragma once
// The transfer queue: records by id, and the ids in creation order. Where
// both locks are taken, the map's lock comes first.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfers/transfer_item.hpp"

namespace velkanter {

class TransferManager {
 public:
  // Appends a new transfer at the end of the creation order.
  void insert(TransferItem item);

  // The transfers in the order of the list, newest first; ids without a
  // record are skipped.
  std::vector<TransferItem> list_newest_first() const;

  // Drops every finished transfer and every listed id without a record, from
  // the list and the map; answers the remaining transfers, newest first.
  std::vector<TransferItem> clear_finished_transfers();

 private:
  std::vector<TransferItem> snapshot_newest_first_locked() const;

  mutable std::mutex items_mutex_;  // "传输列表锁"
  std::unordered_map<std::string, TransferItem> items_;
  mutable std::mutex order_mutex_;  // "传输顺序锁"
  std::vector<std::string> order_;
};

}  // namespace velkanter
