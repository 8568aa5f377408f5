/*
 * Keeps one SQLite connection per path, owned by the map and lent out as a raw pointer. GetOrOpen
 * serves a known path from the map and opens an unknown one, storing the outcome either way.
 * CloseAll empties the connections through Close before it drops the paths, so pointers handed out
 * earlier are dead after it.
 */
#include "db_map.h"

#include <sqlite3.h>

namespace Xera::PerfQuery {

void PerfQueryDbMap::Closer::operator()(sqlite3* handle) const { sqlite3_close(handle); }

sqlite3* PerfQueryDbMap::GetOrOpen(const std::string& path, OpenFor purpose) {
  if (const auto found = connections_.find(path); found != connections_.end()) {
    // This may be null, from a failed open. `purpose` plays no part for a known path.
    return found->second.get();
  }
  const int flags =
      purpose == OpenFor::kStatements ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  sqlite3* opened = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
  // SQLite usually hands out a handle even when the open fails, so it is owned before the code is
  // checked and the reset below closes it.
  Connection connection(opened);
  if (code != SQLITE_OK) {
    logger_->Error("Failed to open sqlite DB: %1, error code: %2", path, code);
    connection.reset();
  } else {
    logger_->Info("Open sqlite DB: %1 successfully", path);
  }
  return connections_.emplace(path, std::move(connection)).first->second.get();
}

void PerfQueryDbMap::Close(Connection& connection) {
  if (connection == nullptr) {
    return;
  }
  // Every statement is finalised before its call returns, so nothing keeps the connection busy.
  if (const int code = sqlite3_close(connection.release()); code != SQLITE_OK) {
    logger_->Error("Failed to close sqlite DB, error code: %1", code);
    return;
  }
  logger_->Info("Close opened sqlite DB successfully");
}

void PerfQueryDbMap::CloseAll() {
  for (auto& [path, connection] : connections_) {
    Close(connection);
  }
  // Close has released each handle, so the closer has nothing left to close here.
  connections_.clear();
}

}  // namespace Xera::PerfQuery
