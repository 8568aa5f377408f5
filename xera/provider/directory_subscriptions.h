#pragma once

// The provider's standing subscriptions to the cluster directory and their callbacks.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DirectorySubscriptions {
 public:
  explicit DirectorySubscriptions(XeraSystemNukProvider& provider);
  ~DirectorySubscriptions();
  DirectorySubscriptions(const DirectorySubscriptions&) = delete;
  DirectorySubscriptions& operator=(const DirectorySubscriptions&) = delete;

  void SubscribeTESSR();
  void UnsubscribeTESSR();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
