#pragma once

// A fault: a data object that a method raises. `Throw` raises it as its own `Exception` class, which
// holds a counted reference to the fault.

#include "lindrel/exception.h"
#include "quelo/dynamic_data.h"
#include "quelo/localizable_message.h"

namespace Quelo {

class XERA_EXPORT MethodFault : public DynamicData {
 public:
  // "Fault cause: <type name>\n" and the fault. Copies share the fault.
  class XERA_EXPORT Exception : public Lindrel::Exception {
   public:
    explicit Exception(const MethodFault* fault);
    ~Exception() override;

    MethodFault* GetFault() const { return fault_.Get(); }

    Lindrel::Exception* Clone() const override { return new Exception(*this); }
    [[noreturn]] void Throw() const override { throw Exception(*this); }

   private:
    Lindrel::Ref<MethodFault> fault_;
  };

  MethodFault();
  MethodFault(const MethodFault& other);
  MethodFault& operator=(const MethodFault&) = delete;
  ~MethodFault() override;

  DataType* _GetDataType() const override;
  Any* _Clone() const override { return new MethodFault(*this); }

  // Throws this fault's exception class for this fault.
  virtual void ThrowInternal() const;

  // `ThrowInternal`, which does not return.
  [[noreturn]] void Throw() const;

  // A new exception for this fault, not thrown; the caller owns it.
  virtual Lindrel::Exception* CreateException() const;

  // The array, made empty on first use; never null.
  DataArray<LocalizableMessage>* GetFaultMessage();

  // What went wrong, as messages that a client can show in its own language.
  Lindrel::Ref<DataArray<LocalizableMessage>> faultMessage;
  // The fault underneath this one, when a layer wraps what it met in a fault of its own.
  Lindrel::Ref<MethodFault> faultCause;
};

template <>
XERA_EXPORT DataType* GetDoType<MethodFault>();

extern template class QUELO_EXPORT_INSTANCE DataArray<MethodFault>;

// Supplies the exception of a generated fault: `Fault` derives from `Base`.
template <typename Fault, typename BaseException>
class XERA_EXPORT FaultException : public BaseException {
 public:
  explicit FaultException(const Fault* fault) : BaseException(fault) {}

  Fault* GetFault() const { return static_cast<Fault*>(BaseException::GetFault()); }
  Lindrel::Exception* Clone() const override { return new FaultException(*this); }
  [[noreturn]] void Throw() const override { throw FaultException(*this); }
};

}  // namespace Quelo
