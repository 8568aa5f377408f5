#pragma once

// A reference to a managed object: the wire name of its type and its identifier, such as
// ("HostSystem", "ha-host"). Immutable once made.

#include <string>

#include "quelo/array.h"

namespace Quelo {

class XERA_EXPORT MoRef final : public Any {
 public:
  MoRef(std::string type, std::string value) : type_(std::move(type)), value_(std::move(value)) {}

  // The wire name of the managed type, as SOAP carries it.
  const std::string& GetTypeName() const { return type_; }
  const std::string& GetValue() const { return value_; }

  Type* _GetType() const override;
  Any* _Clone() const override { return new MoRef(type_, value_); }
  bool _IsEqual(const Any* other, bool lenient) const override;
  void _DiffProperties(const Any* other, const std::string& prefix, PropertyDiffSet& diffs) const override;
  std::string ToString() const override;

 private:
  const std::string type_;
  const std::string value_;
};

extern template class QUELO_EXPORT_INSTANCE DataArray<MoRef>;

}  // namespace Quelo
