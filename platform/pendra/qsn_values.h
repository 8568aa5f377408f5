#pragma once

// What the value files of the schema's nodes hold, and how instances are listed. Each function serves the
// rows that name it (qsn_schema.cpp).

#include "qsn_schema.h"

namespace Qsn {

// Reads the whole value file. NUK_NOT_FOUND when it is absent; NUK_BAD_PARAM when it is larger than any
// value text; NUK_IO_ERROR when it cannot be read.
NUK_ReturnStatus ReadValueText(const Place& place, std::string* text);

// A decimal integer of the type's size, alone in its file but for white space; a missing file reads as 0.
NUK_ReturnStatus ReadInteger(const Node& node, const Place& place, std::span<uint8_t> data);

// A QsnConfigIntOption whose value is the file's decimal number, or the option's default without a file.
// A number outside the option's bounds is NUK_BAD_PARAM, as the kernel would never have taken it.
NUK_ReturnStatus ReadIntOption(const Node& node, const Place& place, std::span<uint8_t> data);

// A record of the node's type from "key value" lines, zeros where a line is missing and all zeros without a
// file. A key names a structure's field by name and an array's element by index, joined with dots, such as
// "queueDepth.2" or "1.ops"; the value is a decimal number (0x for hexadecimal), or the rest of the line for
// a text, which is cut to its array. NUK_BAD_PARAM for a key that names nothing, a number that does not fit
// its field, or a text of the wrong kind.
NUK_ReturnStatus ReadRecord(const Node& node, const Place& place, std::span<uint8_t> data);

// The folders below the place as named instances, in name order; none without the place.
NUK_ReturnStatus ListFolders(const Node& node, const Place& place, QsnParamList* instances);
// The folders below the place whose names are decimal numbers, as numbered instances in number order.
NUK_ReturnStatus ListNumberedFolders(const Node& node, const Place& place, QsnParamList* instances);

// The option groups, and the options of the place's group.
NUK_ReturnStatus ListOptionGroups(const Node& node, const Place& place, QsnParamList* instances);
NUK_ReturnStatus ListIntOptions(const Node& node, const Place& place, QsnParamList* instances);

}  // namespace Qsn
