#include <mutex>

#include "quelo/quelo.h"
#include "tasks.h"

namespace SimPlend {
namespace {

using State = Kiv::TaskInfo::State;

bool IsFinal(State state) { return state == State::kSuccess || state == State::kError; }

}  // namespace

TaskImpl::TaskImpl(std::string id, std::string descriptionId) : Served(id), info_(new Kiv::TaskInfo()) {
  info_->key = std::move(id);
  info_->task = _GetRef();
  info_->descriptionId = std::move(descriptionId);
  info_->state = State::kRunning;
}

void TaskImpl::GetInfo(Lindrel::Ref<Kiv::TaskInfo>& result) {
  const std::lock_guard lock(mutex_);
  result = Lindrel::NarrowToType<Kiv::TaskInfo>(info_->_Clone());
}

void TaskImpl::Cancel() {
  const std::lock_guard lock(mutex_);
  RequireUnfinished();
  info_->cancelled = true;
}

void TaskImpl::UpdateProgress(int32_t percentDone) {
  constexpr int32_t kWhole = 100;
  if (percentDone < 0 || percentDone > kWhole) {
    ThrowInvalidArgument("percentDone");
  }
  const std::lock_guard lock(mutex_);
  RequireUnfinished();
  info_->progress = percentDone;
}

void TaskImpl::UpdateDescription(Quelo::LocalizableMessage* description) {
  if (description == nullptr || description->key.empty()) {
    ThrowInvalidArgument("description");
  }
  Lindrel::Ref<Quelo::LocalizableMessage> copy =
      Lindrel::NarrowToType<Quelo::LocalizableMessage>(description->_Clone());
  const std::lock_guard lock(mutex_);
  info_->description = copy;
}

void TaskImpl::SetState(Kiv::TaskInfo::State state, Quelo::Any* result, Quelo::MethodFault* fault) {
  if (!IsFinal(state) && (result != nullptr || fault != nullptr)) {
    ThrowInvalidArgument(result != nullptr ? "result" : "fault");
  }
  if (state == State::kSuccess && fault != nullptr) {
    ThrowInvalidArgument("fault");
  }
  Lindrel::Ref<Quelo::Any> resultCopy = result != nullptr ? result->_Clone() : nullptr;
  Lindrel::Ref<Quelo::MethodFault> faultCopy =
      fault != nullptr ? Lindrel::NarrowToType<Quelo::MethodFault>(fault->_Clone()) : nullptr;
  const std::lock_guard lock(mutex_);
  RequireUnfinished();
  info_->state = state;
  info_->result = resultCopy;
  info_->error = faultCopy;
  if (IsFinal(state)) {
    finishedAt_ = Platform::Clock::now();
  }
}

std::optional<Platform::Clock::time_point> TaskImpl::FinishedAt() const {
  const std::lock_guard lock(mutex_);
  return finishedAt_;
}

void TaskImpl::RequireUnfinished() const {
  if (finishedAt_.has_value()) {
    ThrowFault<Kiv::Fault::InvalidState>();
  }
}

}  // namespace SimPlend
