// Any bytes given to the stub adapter's response reader, as the answer to any method, are read as a result
// or a fault or refused with an exception; nothing in an answer can take the caller down. A result that
// was read is one the method can have, and writes out and reads back as the same result.
//
// The input's first two bytes pick the method (see fuzz_types.h); the rest is the response.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_types.h"
#include "lindrel/exception.h"
#include "quelo/soap.h"
#include "quelo/soap_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Quelo::ManagedMethod* method = Quelo::FuzzTypes::TakeMethod(data, size);
  if (method == nullptr) {
    return 0;
  }
  try {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const Quelo::Soap::Outcome outcome = Quelo::Soap::ReadOutcome(document, *method);
    if (outcome.isFault) {
      if (outcome.result != nullptr) {
        __builtin_trap();
      }
      // A fault that was read writes out and reads back as the same fault.
      if (outcome.fault != nullptr) {
        const Quelo::Soap::Outcome again = Quelo::Soap::ReadOutcome(
            Quelo::Soap::WriteFault(Quelo::Soap::kServerFaultCode, outcome.faultString, outcome.fault.Get()),
            *method);
        if (!again.isFault || !Quelo::AreEqualAnysInt(outcome.fault, again.fault, 0, false)) {
          __builtin_trap();
        }
      }
      return 0;
    }
    if (outcome.result == nullptr) {
      return 0;
    }
    // Only a method with a result, or a task method, has one.
    if (!method->ReturnsTask() && method->GetResultType() == nullptr) {
      __builtin_trap();
    }
    const Quelo::Soap::Outcome again =
        Quelo::Soap::ReadOutcome(Quelo::Soap::WriteResult(*method, outcome.result, nullptr), *method);
    const uint64_t flags = method->ReturnsTask() ? 0 : method->GetResultFlags();
    if (again.isFault ||
        !Quelo::AreEqualAnysInt(outcome.result, again.result, flags & Quelo::kKindMask, false)) {
      __builtin_trap();
    }
  } catch (const Lindrel::Exception&) {
  }
  return 0;
}
