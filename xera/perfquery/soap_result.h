#pragma once

// The SOAP forms of an entity query's result: the serialised records without their enclosing element,
// as a text or in a new file.

#include <random>
#include <string>

#include "entity_query.h"
#include "quelo/types.h"

namespace Xera::PerfQuery {

// The folder of result files when the caller names none.
inline constexpr char kDefaultResultFolder[] = "/scratch/log";

// The records' SOAP text for `version`, less the enclosing element. Drops the records (`records` is
// left null).
std::string TakeRecordsAsSoapText(Lindrel::Ref<EntityRecords>& records, const Quelo::Version* version,
                                  const Lindrel::Service::Logger& logger);

// Streams the same text into a new file "<folder>/xeraperfquery-<seconds>-<n>", n from 1 to 1000 drawn
// from `random`, and returns its path. The file is created exclusively, with mode 0600 and without
// following a link; a name in use is passed over for the next number. A file whose writing fails is
// removed, and the failure propagates (`Lindrel::AlreadyExistsException` when every number is taken).
// Drops the records.
std::string TakeRecordsIntoFile(Lindrel::Ref<EntityRecords>& records, const Quelo::Version* version,
                                const std::string& folder, std::minstd_rand& random,
                                const Lindrel::Service::Logger& logger);

}  // namespace Xera::PerfQuery
