#pragma once

// What the library's calls share: the initialisation count with the directory handle it holds, and the
// directory writes whose outcome a call waits for.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include "base/clock.h"

#include "base/uuid.h"
#include "fennlib/fennlib.h"
#include "status/return_status.h"
#include "tessr_entry.h"

namespace Fennlib {

// Passes the fault point "fennlib.<operation>"; its code, when not 0, is the error value to return.
FennlibError PassPoint(std::string_view operation);

bool IsInitialized();

// The object that a URI names: "xera://" and its UUID text (36 characters, either case). False for any
// other text.
bool ParseObjectUri(const char* uri, XeraUuid& object);

// The header of the first entry of the type for the object, of any owner. NUK_NOT_FOUND when none.
NUK_ReturnStatus FindEntry(const XeraUuid& object, TESSREntryType type, TESSREntryHeader& header);

// Writes (upserts) or removes this node's entry of the type for the object and waits for the directory's
// outcome until `deadline`. A directory that has not answered by then gives FENNLIB_ERR_TIMEOUT; the write
// may still take effect later. Returns the library's error value (0 on success); removing an entry that
// is not there succeeds.
FennlibError WriteEntry(const XeraUuid& object, TESSREntryType type, std::span<const uint8_t> value,
                        Platform::Clock::duration timeout);
FennlibError RemoveEntry(const XeraUuid& object, TESSREntryType type, Platform::Clock::duration timeout);

// A directory status as the library's error value.
FennlibError FromDirectoryStatus(NUK_ReturnStatus status);

}  // namespace Fennlib
