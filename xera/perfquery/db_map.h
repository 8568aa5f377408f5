#pragma once

// The statistics databases that the module has open, by path.

#include <map>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "lindrel/logger.h"

namespace Xera::PerfQuery {

// SQLite's code for a database that could not be opened, which the methods report for it.
inline constexpr int kCannotOpen = SQLITE_CANTOPEN;

// Maps a database path, compared byte by byte as the caller wrote it, to one connection. A path whose
// open failed keeps a null connection until the map is closed, so it fails the same way on every use.
// Not thread-safe: the module's lock serialises its users.
class PerfQueryDbMap {
 public:
  enum class OpenFor { kQuery, kStatements };

  explicit PerfQueryDbMap(Lindrel::Ref<Lindrel::Service::Logger> logger) : logger_(std::move(logger)) {}
  PerfQueryDbMap(const PerfQueryDbMap&) = delete;
  PerfQueryDbMap& operator=(const PerfQueryDbMap&) = delete;
  ~PerfQueryDbMap() { CloseAll(); }

  // The connection of `path`, opened on first use: read-write for queries, also created for statements.
  // Null when that first open failed.
  sqlite3* GetOrOpen(const std::string& path, OpenFor purpose);

  // Closes every connection, in path order, and forgets every path.
  void CloseAll();

 private:
  struct Closer {
    void operator()(sqlite3* handle) const;
  };
  using Connection = std::unique_ptr<sqlite3, Closer>;

  void Close(Connection& connection);

  Lindrel::Ref<Lindrel::Service::Logger> logger_;
  std::map<std::string, Connection> connections_;
};

}  // namespace Xera::PerfQuery
