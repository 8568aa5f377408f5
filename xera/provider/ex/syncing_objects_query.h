#pragma once

// The objects that are being resynchronised, with their components that still have bytes to copy, read
// from the objects' configuration trees in the cluster directory; a page at a time, with totals over all.
//
// Defaults: every object, start 0, limit 100, totals included. Faults: Quelo::Fault::InvalidArgument
// naming "start" (below 0), "limit" (above 200, or 0 without totals) or "uuid: <text>" (a malformed UUID),
// before any directory access; Quelo::Fault::SystemError when the directory cannot be read or a
// component's disk has no DISK entry. Objects that cannot be read, decoded or reached are left out.
//
// Without totals the walk stops once the page is full. Keeps its state per call; any thread, any number
// at once.

#include <cstdint>
#include <string>

#include "lindrel/optional.h"
#include "lindrel/ref.h"
#include "quelo/array.h"
#include "xera/storage_host_types.h"

namespace Plendsvc {

Lindrel::Ref<Kiv::Xera::Host::XeraSyncingObjectQueryResult> QuerySyncingObjects(
    const Quelo::Array<std::string>* uuids, const Lindrel::Optional<int32_t>& start,
    const Lindrel::Optional<int32_t>& limit, const Lindrel::Optional<bool>& includeSummary);

}  // namespace Plendsvc
