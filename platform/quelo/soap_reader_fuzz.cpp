// Any bytes given to the SOAP reader are read or refused with an exception; nothing else happens.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_types.h"
#include "lindrel/exception.h"
#include "quelo/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quelo::FuzzTypes::LoadAll();
  try {
    Lindrel::Ref<Quelo::Any> value =
        Quelo::DeserializeObjectFromSoap(std::string_view(reinterpret_cast<const char*>(data), size));
    // What was read writes out again, and reads back as the same value.
    const std::string text = Quelo::SerializeObjectToSoap(value, nullptr);
    if (!Quelo::AreEqualAnysInt(value, Quelo::DeserializeObjectFromSoap(text), 0, false)) {
      __builtin_trap();
    }
  } catch (const Lindrel::Exception&) {
  }
  return 0;
}
