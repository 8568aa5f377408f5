// Any bytes given to the server's envelope reader are read as a call or refused with an exception; a call
// that was read writes out and reads back as the same call.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_types.h"
#include "lindrel/exception.h"
#include "quelo/soap_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quelo::FuzzTypes::LoadAll();
  try {
    const Quelo::Soap::Call call =
        Quelo::Soap::ReadCall(std::string_view(reinterpret_cast<const char*>(data), size));
    const Quelo::Soap::Call again = Quelo::Soap::ReadCall(Quelo::Soap::WriteCall(call, nullptr));
    if (again.method != call.method || again.arguments.size() != call.arguments.size()) {
      __builtin_trap();
    }
    for (size_t i = 0; i < call.arguments.size(); ++i) {
      if (!Quelo::AreEqualAnysInt(call.arguments[i], again.arguments[i], 0, false)) {
        __builtin_trap();
      }
    }
  } catch (const Lindrel::Exception&) {
  }
  return 0;
}
