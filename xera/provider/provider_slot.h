#pragma once

#include <atomic>

namespace Plendsvc {

class XeraSystemNukProvider;

// Holds one reference to the current provider; written only by creation. Readers on other threads (the
// library's callbacks, queued pushes) may run while it is written. The module never empties it; a test
// program that makes a provider for each of its tests does, between them, once the pool's work has ended
// (testing/provider_fixture.h).
std::atomic<XeraSystemNukProvider*>& ProviderSlot();

}  // namespace Plendsvc
