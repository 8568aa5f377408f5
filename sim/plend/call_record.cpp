#include "simplend/call_record.h"

#include <algorithm>
#include <mutex>

namespace SimPlend {

uint64_t CallRecord::Add(CallEntry entry) {
  const std::lock_guard lock(mutex_);
  entry.sequence = ++last_;
  entry.outcome = CallEntry::kPending;
  if (entries_.size() == kCapacity) {
    entries_.erase(entries_.begin(), entries_.begin() + kCapacity / 10);
  }
  entries_.push_back(std::move(entry));
  return last_;
}

void CallRecord::Finish(uint64_t sequence, const std::string& outcome) {
  const std::lock_guard lock(mutex_);
  // Entries are sorted by sequence, and a running call is almost always among the last.
  const auto found =
      std::lower_bound(entries_.begin(), entries_.end(), sequence,
                       [](const CallEntry& entry, uint64_t key) { return entry.sequence < key; });
  if (found != entries_.end() && found->sequence == sequence) {
    found->outcome = outcome;
  }
}

std::vector<CallEntry> CallRecord::Since(uint64_t after) const {
  const std::lock_guard lock(mutex_);
  const auto first =
      std::upper_bound(entries_.begin(), entries_.end(), after,
                       [](uint64_t key, const CallEntry& entry) { return key < entry.sequence; });
  return {first, entries_.end()};
}

void CallRecord::Clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace SimPlend
