#include "context.h"

#include <cstdlib>
#include <mutex>

#include "pendra/log.h"

TESSRContext::TESSRContext(bool isStatic) : isStatic(isStatic) {
  for (XeraListLinks* list : {&subscriptions, &pending, &finds, &configChanges, &waiters, &statusCallbacks}) {
    list->Init();
  }
}

bool TESSRContext::CreateLocks() {
  statusLock = Sync_CreateExclLock("tessrStatus", kTessrStatusLockRank);
  mainLock = Sync_CreateExclLock("tessr", kTessrMainLockRank);
  if (mainLock != nullptr) {
    changed = Sync_CreateCondVarExclLock(mainLock.get());
  }
  return statusLock != nullptr && mainLock != nullptr && changed != nullptr;
}

void TESSRContext::Reset() {
  pollThreadRunning = false;
  pollThreadStarted = false;
  status = 0;
  arenaReaders = 0;
  inFlight = 0;
  for (XeraListLinks* list : {&subscriptions, &pending, &finds, &configChanges}) {
    list->Init();
  }
  handles.FreeAll();
}

namespace {

// Without its locks the library cannot serve at all, so the process ends, as it is being loaded. It ends
// at once: a normal exit would run the unload clean-up over a context that was never made, and the exit
// handlers of libraries loaded before this one while their threads may still run.
TESSRContext* CreateProcessContext() {
  auto* context = new (std::nothrow) TESSRContext(true);
  if (context == nullptr || !context->CreateLocks()) {
    Warning("Cannot create the directory client's locks; the process ends\n");
    std::_Exit(-1);
  }
  return context;
}

TESSRContext* const processContext = CreateProcessContext();

// Unloading destroys the process-wide context, unless a poll thread may still use it.
[[gnu::destructor]] void DestroyProcessContext() {
  bool idle;
  {
    const std::lock_guard lock(*processContext->mainLock);
    idle = processContext->handleCount == 0 && !processContext->pollThread.joinable();
  }
  if (idle) {
    delete processContext;
  }
}

}  // namespace

TESSRContext* TessrProcessContext() { return processContext; }

TessrOperation::TessrOperation(TESSRContext* context) : TessrOperation(context, false) {}

TessrOperation::TessrOperation(TESSRContext* context, bool readsArena) : context_(context) {
  const std::lock_guard lock(*context->mainLock);
  if (context->handleCount == 0) {
    return;
  }
  if (readsArena && (context->status & kTessrStatusArenaMapped) == 0) {
    status_ = NUK_SHUTTING_DOWN;
    return;
  }
  context->inFlight.fetch_add(1, std::memory_order_acq_rel);
  if (readsArena) {
    context->arenaReaders++;
    readsArena_ = true;
  }
  device_ = context->device;
  status_ = NUK_OK;
}

TessrOperation::~TessrOperation() {
  if (status_ != NUK_OK) {
    return;
  }
  if (readsArena_) {
    const std::lock_guard lock(*context_->mainLock);
    // The unmapping waits for the last reader of the arena it took away.
    if (--context_->arenaReaders == 0 && (context_->status & kTessrStatusArenaMapped) == 0) {
      Sync_BroadcastCondVar(context_->changed.get());
    }
  }
  context_->inFlight.fetch_sub(1, std::memory_order_acq_rel);
}
