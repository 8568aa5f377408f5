#pragma once

#include "base/export.h"

// The messages that explain a failure, collected by the code that fails. Null is the empty list.
struct MsgList;

[[gnu::format(printf, 2, 3)]] XERA_EXPORT void MsgList_Append(MsgList** list, const char* format, ...);

// The messages, one to a line, in memory that the caller gives to free(); null for the empty list.
XERA_EXPORT char* MsgList_ToEnglishString(const MsgList* list);

XERA_EXPORT void MsgList_Free(MsgList* list);
