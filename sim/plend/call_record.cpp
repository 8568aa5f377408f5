#include "simplend/call_record.h"

#include <algorithm>
#include <mutex>

namespace SimPlend {

void CallRecord::Add(CallEntry entry) {
  const std::lock_guard lock(mutex_);
  entry.sequence = ++last_;
  if (entries_.size() == kCapacity) {
    entries_.erase(entries_.begin(), entries_.begin() + kCapacity / 10);
  }
  entries_.push_back(std::move(entry));
}

std::vector<CallEntry> CallRecord::Since(uint64_t after) const {
  const std::lock_guard lock(mutex_);
  const auto first =
      std::upper_bound(entries_.begin(), entries_.end(), after,
                       [](uint64_t key, const CallEntry& entry) { return key < entry.sequence; });
  return {first, entries_.end()};
}

}  // namespace SimPlend
