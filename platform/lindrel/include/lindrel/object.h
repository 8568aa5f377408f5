#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/export.h"

namespace Lindrel {

// Root of everything that is shared by counted reference; hold it in a `Ref`.
//
// A new object, a copy included, has count 0, and the drop that returns it to 0 deletes it.
// Interfaces derive from this class virtually, so a class that implements several has one count.
class XERA_EXPORT Object {
 public:
  virtual ~Object();

  void IncRef() const noexcept { count_.value.fetch_add(1, std::memory_order_relaxed); }

  void DecRef() const noexcept {
    if (count_.value.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Destroy();
    }
  }

  // A snapshot, for diagnostics and tests.
  int32_t GetRefCount() const noexcept { return count_.value.load(std::memory_order_relaxed); }

  // The form shown in log lines; by default the name of the dynamic type.
  virtual std::string ToString() const;

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;

 private:
  // References belong to an object's identity, so copying leaves them behind.
  struct Count {
    Count() = default;
    Count(const Count& /*other*/) noexcept {}
    Count& operator=(const Count& /*other*/) noexcept { return *this; }
    ~Count() = default;

    std::atomic<int32_t> value{0};
  };

  void Destroy() const noexcept;

  mutable Count count_;
};

// Base of concrete counted classes.
class XERA_EXPORT ObjectImpl : public virtual Object {
 public:
  ~ObjectImpl() override;
};

}  // namespace Lindrel
