#pragma once

// The base of the agent's managed objects: an interface of the base API served under a fixed
// identifier. Each object of the agent is one such class, made and published by the agent.

#include <string>

#include "quelo/quelo.h"

namespace SimPlend {

template <typename Interface>
class Served : public Interface, public Lindrel::ObjectImpl {
 public:
  explicit Served(std::string id)
      : reference_(new Quelo::MoRef(Quelo::GetMoType<Interface>()->GetWireName(), std::move(id))) {}

  Quelo::MoRef* _GetRef() const override { return reference_.Get(); }

 private:
  const Lindrel::Ref<Quelo::MoRef> reference_;
};

// Throws a fault of type `Fault`, made with its fields left as they are.
template <typename Fault>
[[noreturn]] void ThrowFault() {
  Lindrel::Ref<Fault> fault(new Fault());
  fault->Throw();
}

// Throws InvalidArgument naming the parameter.
[[noreturn]] void ThrowInvalidArgument(const char* parameter);

}  // namespace SimPlend
