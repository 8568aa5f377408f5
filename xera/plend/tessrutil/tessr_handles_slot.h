#pragma once

#include "lindrel/ref.h"
#include "xeraplend/tessr_util.h"

namespace XeraTessrUtil {

// The slot that holds the process's handles once the first TessrUtil made them. The module never
// empties it; a test program that starts a directory for each of its tests ends both libraries and
// empties it between them (testing/provider_fixture.h).
Lindrel::Ref<TessrHandles>& InstalledTessrHandles();

}  // namespace XeraTessrUtil
