#pragma once

// Entity metric queries: per entity, SQL queries over statistics databases whose rows become the
// entity's metric record. An entity identifier with "*" is a wildcard: its rows are split into one
// record per node by their "nodeId" column.

#include <string>
#include <utility>
#include <vector>

#include "db_map.h"
#include "quelo/array.h"
#include "xera/cluster_types.h"

namespace Xera::PerfQuery {

// The code with which a wildcard entity without ":" ends the run.
inline constexpr int kInvalidEntityId = -1;

struct EntityQuerySpec {
  std::string entityRefId;
  std::string group;     // empty when not given
  int32_t interval = 0;  // 0 when not given; below 1 the module's default is used
  std::vector<std::pair<std::string, std::string>> queries;  // (database path, SQL text)
};

using EntityRecords = Quelo::DataArray<Kiv::Cluster::XeraPerfEntityMetricCSV>;

// Runs every spec in order and appends its records to `records`: one a plain spec, even when no row came
// or no database could be opened; one a node of a wildcard spec, in the order in which the nodes first
// came, or one record with the wildcard identifier, empty times and no series when none came. Databases
// that cannot be opened are skipped. 0, or the code of the first failure: SQLite's, kInvalidEntityId,
// or SQLITE_ABORT for wildcard rows without a "nodeId"; `records` then holds a partial result.
int RunEntityQueries(PerfQueryDbMap& databases, const std::vector<EntityQuerySpec>& specs,
                     int32_t defaultInterval, EntityRecords& records, const Lindrel::Service::Logger& logger);

}  // namespace Xera::PerfQuery
