#pragma once

// Where the calling thread stands in the client's callbacks: dispatching a context's events (or, in its
// shutdown, the last outcomes and ends), or running its status callbacks under its status lock. A call
// that, made from there, could only wait for the callback itself (a shutdown that joins its own thread or
// waits for its own call to end, an opening that waits for the shutdown it is part of, a second taking of
// the status lock, a wait for what only this thread delivers) asks first and is refused. So is a shutdown
// of any other context: it waits for that context's callbacks, which may be waiting for this one.

#include <optional>

struct TESSRContext;

class TessrCallbackScope {
 public:
  enum class Kind { kEvents, kStatus };

  // The calling thread runs `kind` callbacks of `context` while this lives. Scopes nest.
  TessrCallbackScope(const TESSRContext* context, Kind kind);
  TessrCallbackScope(const TessrCallbackScope&) = delete;
  TessrCallbackScope& operator=(const TessrCallbackScope&) = delete;
  ~TessrCallbackScope();

  // Whether the calling thread is inside any callback of `context`.
  static bool InsideCallback(const TESSRContext* context);
  // Whether it is inside a callback of any context.
  static bool InsideAnyCallback();
  // Whether it runs a status callback of `context`, and so holds its status lock.
  static bool InsideStatusCallback(const TESSRContext* context);

 private:
  // `kind` empty: of any kind.
  static bool Inside(const TESSRContext* context, std::optional<Kind> kind);

  const TESSRContext* context_;
  Kind kind_;
  const TessrCallbackScope* outer_;
};
