#include "lindrel/object.h"

#include "lindrel/format.h"

namespace Lindrel {

Object::~Object() = default;

ObjectImpl::~ObjectImpl() = default;

std::string Object::ToString() const { return TypeName(typeid(*this)); }

void Object::Destroy() const noexcept { delete this; }

}  // namespace Lindrel
