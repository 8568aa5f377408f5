#pragma once

// What the SOAP fuzz targets and their seed writer share: every type library of the service loaded, and
// every method and property of every managed type in one fixed order, so that a number at the start of an
// input picks the method that the rest answers or calls.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/base_types.h"
#include "plend/agent_types.h"
#include "quelo/types.h"
#include "xera/fault_types.h"

namespace Quelo::FuzzTypes {

// One record of each library, so that none is left out of the program and all of them are loaded.
inline void LoadAll() {
  for (const TypeInfo* info :
       {&gKivTaskInfoTypeInfo, &gKivFaultXeraNodeNotMasterTypeInfo, &gPlendDebugManagerTypeInfo}) {
    ResolveType(info);
  }
}

// Every loaded type by name.
inline std::vector<const Type*> AllTypes() {
  LoadAll();
  const std::vector<Type*> loaded = GetAllTypes();
  std::vector<const Type*> types(loaded.begin(), loaded.end());
  std::sort(types.begin(), types.end(),
            [](const Type* a, const Type* b) { return std::string_view(a->GetName()) < b->GetName(); });
  return types;
}

// Every method and property, by the name of its type and then by its index.
inline const std::vector<const ManagedMethod*>& AllMethods() {
  static const std::vector<const ManagedMethod*> methods = [] {
    std::vector<const ManagedMethod*> all;
    for (const Type* type : AllTypes()) {
      if (const auto* managed = dynamic_cast<const ManagedType*>(type)) {
        for (const auto& method : managed->GetMethods()) {
          all.push_back(method.get());
        }
      }
    }
    return all;
  }();
  return methods;
}

inline constexpr size_t kPickBytes = 2;

// The method that the input's first two bytes pick (little-endian, modulo the count); null for an input
// shorter than that. The input loses the two bytes.
inline const ManagedMethod* TakeMethod(const uint8_t*& data, size_t& size) {
  if (size < kPickBytes) {
    return nullptr;
  }
  const size_t number = data[0] | (size_t{data[1]} << 8);
  data += kPickBytes;
  size -= kPickBytes;
  return AllMethods()[number % AllMethods().size()];
}

// The two bytes that pick the method of that place in `AllMethods`.
inline std::string Pick(size_t index) {
  return {static_cast<char>(index & 0xFF), static_cast<char>((index >> 8) & 0xFF)};
}

}  // namespace Quelo::FuzzTypes
