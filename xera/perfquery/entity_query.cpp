/*
 * Turns entity query specs into metric records by streaming SQL rows through a row sink into
 * record builders. RunEntityQueries takes the specs in order and sends each down the plain path,
 * with one builder, or the wildcard path, with one builder per node. In both, the sink is told the
 * column names before a statement's rows, and one sink serves all queries of a spec, so values
 * from several databases meet in the same builders. Records are appended only after the spec's
 * last query, so a failing spec adds none while those of earlier specs stay.
 */
#include "entity_query.h"

#include <sqlite3.h>

#include <memory>
#include <unordered_map>

#include "entity_record.h"
#include "sql_rows.h"

namespace Xera::PerfQuery {
namespace {

constexpr char kNodeIdColumn[] = "nodeId";
constexpr char kWildcard = '*';

// Numbers the statements of one run, so that builders see when the columns change.
class ColumnsOfStatements {
 public:
  // Must run before the rows of a statement. The first call makes the generation 1, which differs
  // from the 0 a new builder starts with, so a builder's first row always matches its columns.
  void Begin(std::span<const std::string_view> names) {
    names_.assign(names.begin(), names.end());
    // Taken again each time, since the assignment above may have moved the vector's storage.
    current_.names = names_;
    ++current_.generation;
  }
  const StatementColumns& Current() const { return current_; }

 private:
  // Copies of the views, not of the characters: the name texts must stay valid while rows of the
  // statement arrive.
  std::vector<std::string_view> names_;
  StatementColumns current_;
};

class PlainRows final : public RowSink {
 public:
  explicit PlainRows(EntityRecordBuilder& builder) : builder_(builder) {}

  void BeginRows(std::span<const std::string_view> names) override { columns_.Begin(names); }
  bool Row(std::span<const std::string_view> values) override {
    // With -1 no column is left out, so a "nodeId" column in a plain query becomes a series like
    // the others.
    builder_.AddRowToEntity(columns_.Current(), values, -1);
    return true;
  }

 private:
  EntityRecordBuilder& builder_;
  ColumnsOfStatements columns_;
};

// The records of a wildcard spec by node, in the order in which the nodes were first seen.
class NodeRecords {
 public:
  // The spec and the logger are kept by reference and must outlive this object; the builders refer
  // to the spec's group as well.
  NodeRecords(std::string prefix, const EntityQuerySpec& spec, int32_t interval,
              const Lindrel::Service::Logger& logger)
      : prefix_(std::move(prefix)), spec_(spec), interval_(interval), logger_(logger) {}

  // Finds the builder of a node or makes it on first sight. With the prefix "node:" the node "N2"
  // gets the record identifier "node:N2".
  EntityRecordBuilder& For(std::string_view node) {
    // Rows mostly come node by node, so the last node is tried first.
    if (last_ != nullptr && last_->first == node) {
      return *last_->second;
    }
    auto [slot, made] = byNode_.try_emplace(std::string(node), nullptr);
    if (made) {
      ordered_.push_back(
          std::make_unique<EntityRecordBuilder>(prefix_ + slot->first, spec_.group, interval_, logger_));
      slot->second = ordered_.back().get();
    }
    // Pointers to elements of an unordered_map survive rehashing, so this one stays valid as nodes
    // are added.
    last_ = &*slot;
    return *slot->second;
  }

  size_t Size() const { return ordered_.size(); }
  const std::vector<std::unique_ptr<EntityRecordBuilder>>& Ordered() const { return ordered_; }

 private:
  const std::string prefix_;
  const EntityQuerySpec& spec_;
  const int32_t interval_;
  const Lindrel::Service::Logger& logger_;
  std::unordered_map<std::string, EntityRecordBuilder*> byNode_;
  std::pair<const std::string, EntityRecordBuilder*>* last_ = nullptr;
  // Owns the builders. They are held by pointer so that the addresses in `byNode_` survive the
  // growth of the vector.
  std::vector<std::unique_ptr<EntityRecordBuilder>> ordered_;
};

class WildcardRows final : public RowSink {
 public:
  WildcardRows(NodeRecords& nodes, const Lindrel::Service::Logger& logger) : nodes_(nodes), logger_(logger) {}

  void BeginRows(std::span<const std::string_view> names) override {
    columns_.Begin(names);
    // Reset for each statement, or a query without the column would use the position found in the
    // previous one.
    nodeColumn_ = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      // The name must match exactly, case included, and the first match wins.
      if (names[i] == kNodeIdColumn) {
        nodeColumn_ = static_cast<int>(i);
        break;
      }
    }
  }

  bool Row(std::span<const std::string_view> values) override {
    // A null node identifier names no node, as if the column were missing.
    if (nodeColumn_ < 0 || values[static_cast<size_t>(nodeColumn_)].data() == nullptr) {
      logger_.Error("No nodeId from query result");
      // Refusing the row ends the statement, which the run reports as SQLITE_ABORT.
      return false;
    }
    // An empty but non-null identifier passes the check above and names a node of its own, whose
    // record identifier is the bare prefix.
    nodes_.For(values[static_cast<size_t>(nodeColumn_)])
        .AddRowToEntity(columns_.Current(), values, nodeColumn_);
    return true;
  }

 private:
  NodeRecords& nodes_;
  const Lindrel::Service::Logger& logger_;
  ColumnsOfStatements columns_;
  int nodeColumn_ = -1;
};

int RunOne(sqlite3* db, const std::string& sql, RowSink& sink, const Lindrel::Service::Logger& logger) {
  logger.Verbose("Incoming query %1", sql);
  const QueryOutcome outcome = RunQueryText(db, sql, sink);
  logger.Verbose("Exec query %1 with return code %2", sql, outcome.code);
  if (outcome.code != SQLITE_OK) {
    logger.Warning("Failed to perform query: %1, error code: %2, error message: %3", sql, outcome.code,
                   outcome.message);
  }
  return outcome.code;
}

int RunPlain(PerfQueryDbMap& databases, const EntityQuerySpec& spec, int32_t interval, EntityRecords& records,
             const Lindrel::Service::Logger& logger) {
  EntityRecordBuilder builder(spec.entityRefId, spec.group, interval, logger);
  PlainRows rows(builder);
  for (const auto& [path, sql] : spec.queries) {
    sqlite3* db = databases.GetOrOpen(path, PerfQueryDbMap::OpenFor::kQuery);
    if (db == nullptr) {
      logger.Verbose("Failed to open %1", path);
      // A database that cannot be opened does not fail the spec; its remaining queries still run.
      continue;
    }
    logger.Verbose("Ready to exec query: %1", sql);
    if (const int code = RunOne(db, sql, rows, logger); code != SQLITE_OK) {
      // Leaves before the append below, so the rows already gathered for this entity are dropped
      // with the builder.
      return code;
    }
    logger.Verbose("Performed query successfully");
  }
  // Reached even when no row came; the record then carries its identifier but no times and no
  // series.
  records.Append(builder.Record());
  return SQLITE_OK;
}

void AppendEmptyWildcard(const EntityQuerySpec& spec, EntityRecords& records,
                         const Lindrel::Service::Logger& logger) {
  logger.Info("Add empty results for: %1", spec.entityRefId);
  Lindrel::Ref<Kiv::Cluster::XeraPerfEntityMetricCSV> record(new Kiv::Cluster::XeraPerfEntityMetricCSV());
  record->entityRefId = spec.entityRefId;
  record->sampleInfo = std::string();
  // Called for its effect: it creates the series array, so the record has an empty array where a
  // plain record without rows has null.
  record->GetValue();
  records.Append(record);
}

int RunWildcard(PerfQueryDbMap& databases, const EntityQuerySpec& spec, int32_t interval,
                EntityRecords& records, const Lindrel::Service::Logger& logger) {
  // For "node:*" the colon is at 4 and the prefix is "node:". What follows the colon is not used,
  // so "node:a*" selects no nodes by itself; the SQL decides which ones come.
  const size_t colon = spec.entityRefId.find(':');
  NodeRecords nodes(colon == std::string::npos ? std::string() : spec.entityRefId.substr(0, colon + 1), spec,
                    interval, logger);
  WildcardRows rows(nodes, logger);
  for (const auto& [path, sql] : spec.queries) {
    sqlite3* db = databases.GetOrOpen(path, PerfQueryDbMap::OpenFor::kQuery);
    if (db == nullptr) {
      logger.Verbose("Failed to open %1, skip it", path);
      continue;
    }
    logger.Verbose("Ready to exec query: %1", sql);
    // Checked only once a database is open. A spec without a colon whose databases all fail to
    // open therefore ends with the empty record and SQLITE_OK.
    if (colon == std::string::npos) {
      logger.Error("Invalid entityId: %1", spec.entityRefId);
      return kInvalidEntityId;
    }
    const int code = RunOne(db, sql, rows, logger);
    if (code == SQLITE_OK) {
      logger.Verbose("Performed wildcard query successfully, got %1 objects", nodes.Size());
    }
    logger.Verbose("Processed wildcard query: %1 with code %2, get %3 objects", sql, code, nodes.Size());
    if (code != SQLITE_OK) {
      return code;
    }
  }
  // Zero nodes here means that no query failed and no row came, since a row without a node would
  // have ended the run.
  if (nodes.Size() == 0) {
    AppendEmptyWildcard(spec, records, logger);
  }
  for (const auto& builder : nodes.Ordered()) {
    records.Append(builder->Record());
  }
  return SQLITE_OK;
}

}  // namespace

int RunEntityQueries(PerfQueryDbMap& databases, const std::vector<EntityQuerySpec>& specs,
                     int32_t defaultInterval, EntityRecords& records,
                     const Lindrel::Service::Logger& logger) {
  for (const EntityQuerySpec& spec : specs) {
    logger.Verbose("Ready to process: %1", spec.entityRefId);
    // Zero and negative intervals both fall back to the default.
    const int32_t interval = spec.interval >= 1 ? spec.interval : defaultInterval;
    // The asterisk counts anywhere in the identifier, not just at its end.
    const bool wildcard = spec.entityRefId.find(kWildcard) != std::string::npos;
    const int code = wildcard ? RunWildcard(databases, spec, interval, records, logger)
                              : RunPlain(databases, spec, interval, records, logger);
    if (code != SQLITE_OK) {
      return code;
    }
  }
  logger.Info("Processed: %1 query spec successfully", specs.size());
  return SQLITE_OK;
}

}  // namespace Xera::PerfQuery
