/*
 * Each callback becomes a Heard value appended under one mutex, and readers work on copies, so a
 * test can look while calls still arrive. The recorder's address is the callback context, so it
 * must outlive the last call.
 */
#pragma once

// Collects what directory callbacks are told, from whichever thread tells it.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tessr_lib.h"
#include "testing/support.h"

namespace TessrTesting {

struct Heard {
  NUK_ReturnStatus status;
  bool withHeader;
  TESSREntryHeader header;
};

class Recorder {
 public:
  static void Notify(void* context, const TESSREntryHeader* header, uint32_t length,
                     NUK_ReturnStatus status) {
    auto* self = static_cast<Recorder*>(context);
    EXPECT_EQ(length, header != nullptr ? sizeof(TESSREntryHeader) : 0u);
    // The header is copied, since the pointer is the caller's. Without one a zeroed header is
    // stored, and withHeader alone tells the two apart.
    self->Add({status, header != nullptr, header != nullptr ? *header : TESSREntryHeader{}});
  }
  static void Written(void* context, TESSREntryHeader* entry, uint32_t /*length*/, NUK_ReturnStatus status) {
    static_cast<Recorder*>(context)->Add({status, true, *entry});
  }
  static void Requested(void* context, NUK_ReturnStatus status) {
    static_cast<Recorder*>(context)->Add({status, false, {}});
  }

  void Add(const Heard& heard) {
    const std::lock_guard lock(mutex_);
    heard_.push_back(heard);
  }
  std::vector<Heard> All() const {
    const std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<NUK_ReturnStatus> Statuses() const {
    std::vector<NUK_ReturnStatus> statuses;
    // All takes the mutex itself, so it must not be held here: std::mutex cannot be locked twice
    // by one thread.
    for (const Heard& heard : All()) {
      statuses.push_back(heard.status);
    }
    return statuses;
  }
  // Waits until `count` calls have come.
  bool Await(size_t count) const {
    return Testing::Eventually([&] { return All().size() >= count; }, std::chrono::seconds(20));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
};

}  // namespace TessrTesting
