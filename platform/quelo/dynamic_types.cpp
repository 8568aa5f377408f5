/*
 * Makes data, enumeration and managed types at run time from descriptions, together with their
 * values, arrays and stubs. CreateDynamicTypes has a Builder fill the records of a Library and
 * then create the types from them in the type map. A type's record needs plain function pointers,
 * so each record takes a numbered slot, and the template functions of that number find the record
 * through a global table. Values, arrays and stubs hold a reference to the Library, which keeps
 * the records and names they point into until the last of them is gone.
 */
#include "quelo/dynamic_types.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "lindrel/format.h"
#include "quelo/dynamic_data.h"
#include "quelo/enum_ops.h"
#include "quelo/invoke.h"
#include "quelo/method_fault.h"
#include "quelo/mo_ref.h"
#include "type_map.h"

namespace Quelo {
namespace {

// Records of types made at run time have no functions of their own, so each type borrows one set of a
// fixed pool of functions, which find the type's record through the slot of their number.
constexpr size_t kSlots = 256;
constexpr const char* kDefaultVersion = "ixdal.version.version0";

struct DataRecord;
struct EnumRecord;
struct ManagedRecord;

// Hands out the numbers of one pool.
class SlotPool {
 public:
  // Gives the lowest free number and throws when all 256 are taken. Numbers come back through
  // Give, so the limit is on types alive at one time, not on types ever made.
  size_t Take() {
    const std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kSlots; ++i) {
      if (!used_[i]) {
        used_[i] = true;
        return i;
      }
    }
    throw Lindrel::InvalidStateException(
        Lindrel::Format("More than %1 dynamic types of a kind are alive", kSlots));
  }

  // The number can be taken again at once by another thread, so its entry in the slot table must
  // be emptied before this call.
  void Give(size_t slot) {
    const std::lock_guard lock(mutex_);
    used_[slot] = false;
  }

 private:
  std::mutex mutex_;  // guards `used_`
  std::array<bool, kSlots> used_{};
};

// Each kind has its own pool, so data, enumeration and managed types do not use up each other's
// numbers.
SlotPool gDataPool, gEnumPool, gManagedPool;
// Entries are stored with release and loaded with acquire, so a thread that finds a record also
// sees what was written to it before the store.
std::array<std::atomic<const DataRecord*>, kSlots> gDataSlots;
std::array<std::atomic<const EnumRecord*>, kSlots> gEnumSlots;
std::array<std::atomic<const ManagedRecord*>, kSlots> gManagedSlots;

// The library that made the records; values hold it, so the records outlive them.
class Library;

// `info` points at `type` and into `fields`, so a record must stay where it was made, and `fields`
// must not grow once `info` is filled.
struct DataRecord {
  TypeInfo type{};
  DataTypeInfo info{};
  std::vector<FieldInfo> fields;  // with the end record
  size_t slot = 0;
  // Slot 0 is a real number, so this flag tells whether there is one to give back. It stays false
  // in a record whose build failed before a slot was taken.
  bool hasSlot = false;
  const DataType* dataType = nullptr;
  // The dynamic types of the chain, root first, each with the place of its own fields in a value.
  std::vector<std::pair<const DataRecord*, size_t>> chain;
  // Counts the members of the whole chain, inherited ones included, so a derived type's own fields
  // start at its base's count.
  size_t memberCount = 0;
  // Not a counted reference: the library owns the record, and a reference back would keep both
  // alive for good.
  Library* library = nullptr;
};

struct EnumRecord {
  TypeInfo type{};
  EnumTypeInfo info{};
  std::vector<const char*> values;  // with the null at the end
  size_t slot = 0;
  bool hasSlot = false;
  const EnumType* enumType = nullptr;
  Library* library = nullptr;
};

struct ManagedRecord {
  TypeInfo type{};
  ManagedTypeInfo info{};
  std::vector<FieldInfo> properties;
  std::vector<MethodInfo> methods;
  // A deque does not move its elements as it grows, so the list being filled and the pointers kept
  // in `methods` stay valid while more methods are added.
  std::deque<std::vector<ParamInfo>> params;
  std::deque<std::vector<const TypeInfo*>> faults;
  // Indexed as calls are: methods first, then properties. It gets its full size before `info`
  // takes its address and must not be resized afterwards.
  std::vector<ManagedMethod*> methodObjects;
  size_t slot = 0;
  bool hasSlot = false;
  const ManagedType* managedType = nullptr;
  Library* library = nullptr;
};

// A member of an array field: the array, made on first read, of its element type.
struct ArrayMember {
  Lindrel::Ref<Any> value;
  const TypeInfo* element = nullptr;
};

struct ArrayOps {
  static ArrayMember& Of(void* member) { return *static_cast<ArrayMember*>(member); }
  static const ArrayMember& Of(const void* member) { return *static_cast<const ArrayMember*>(member); }
  static void Get(void* member, void* out) {
    ArrayMember& held = Of(member);
    // The array made here is kept in the member, so items that the caller adds to the result
    // become part of the field.
    if (held.value == nullptr) {
      held.value = CreateArrayOf(ResolveType(held.element));
    }
    *static_cast<Lindrel::Ref<Any>*>(out) = held.value;
  }
  static const void* GetPtr(const void* member) {
    const Any* held = Of(member).value.Get();
    // An empty array counts as not set. Otherwise merely reading a field, which makes its array,
    // would turn it into a set one.
    return held != nullptr && ArrayLength(held) > 0 ? held : nullptr;
  }
  static void Set(void* member, const void* in) {
    const Any* value = static_cast<const Lindrel::Ref<Any>*>(in)->Get();
    // A negative length marks an object that is no array. Null passes and leaves the field without
    // an array.
    if (value != nullptr && ArrayLength(value) < 0) {
      throw Lindrel::TypeMismatchException("An array field takes an array");
    }
    Of(member).value = const_cast<Any*>(value);
  }
  static void Swap(void* member, void* inOut) {
    auto& value = *static_cast<Lindrel::Ref<Any>*>(inOut);
    Set(member, &value);  // checks first
    value.Swap(Of(member).value);
  }
  static bool IsSet(const void* member) { return GetPtr(member) != nullptr; }
  static void Clear(void* member) { Of(member).value.Reset(); }
  static constexpr FieldOps kOps = {&Get, &GetPtr, &Set, &Swap, &IsSet, &Clear};
};

using Lindrel::Optional;
using Lindrel::System::DateTime;
using Member = std::variant<std::string, Optional<std::string>, bool, Optional<bool>, int32_t,
                            Optional<int32_t>, int64_t, Optional<int64_t>, float, Optional<float>, DateTime,
                            Optional<DateTime>, Binary, Optional<Binary>, Lindrel::Ref<Any>, ArrayMember>;

template <typename T>
Member ScalarMember(bool optional) {
  // An optional member starts absent, while a required one starts with its type's default, such as
  // 0, false or the empty string.
  return optional ? Member(Optional<T>()) : Member(T{});
}

Member MemberFor(const FieldInfo& field) {
  // Tested before the kind, since an array field is held as one array object whatever its elements
  // are. Its optional flag plays no part here, because an empty array already reads as unset.
  if ((field.flags & kFlagArray) != 0) {
    return ArrayMember{nullptr, field.type};
  }
  const bool optional = (field.flags & kFlagOptional) != 0;
  switch (field.type->kind) {
    case kKindString:
      return ScalarMember<std::string>(optional);
    case kKindBoolean:
      return ScalarMember<bool>(optional);
    case kKindInt:
    // Enumeration values are kept as their numbers, so they share the member type of plain
    // integers.
    case kKindEnum:
      return ScalarMember<int32_t>(optional);
    case kKindLong:
      return ScalarMember<int64_t>(optional);
    case kKindFloat:
      return ScalarMember<float>(optional);
    case kKindDateTime:
      return ScalarMember<DateTime>(optional);
    case kKindBinary:
      return ScalarMember<Binary>(optional);
    default:
      // The remaining kinds are objects; they start as a null reference, whether optional or not.
      return Lindrel::Ref<Any>();
  }
}

FieldSlot SlotOfMember(Member& member) {
  // The slot holds the address of the value inside the variant. It stays good because `members_`
  // does not grow after construction and a member keeps the alternative it started with.
  return std::visit(
      [](auto& held) -> FieldSlot {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, ArrayMember>) {
          return {&held, &ArrayOps::kOps};
        } else {
          return MakeSlot(held);
        }
      },
      member);
}

// The fields of a value of a dynamic data type.
class Storage {
 public:
  Storage(const DataRecord* record, Lindrel::Object* library);
  Storage(const Storage& other);
  virtual ~Storage() = default;

  // Finds a field by the type that declares it and its index there. If a base has 2 fields and the
  // derived type 3, the derived type's offset is 2, so its field 1 is member 3. A type outside the
  // chain or an index out of range gives an empty slot.
  FieldSlot Slot(const DataRecord& owner, int index) {
    for (const auto& [type, offset] : record_->chain) {
      if (type == &owner) {
        // The end record is no field, so it is not counted.
        const size_t own = owner.fields.size() - 1;
        return index >= 0 && static_cast<size_t>(index) < own ? SlotOfMember(members_[offset + index])
                                                              : FieldSlot{};
      }
    }
    return {};
  }

  const DataRecord* Record() const { return record_; }

 private:
  const DataRecord* record_;
  // Keeps the library, and with it the record that `record_` points to, for as long as the value
  // lives.
  Lindrel::Ref<Lindrel::Object> library_;
  std::vector<Member> members_;
};

// DynamicData and Storage are separate bases of one object, so StorageOf can cross from the first
// to the second with a dynamic_cast.
class DynamicValue final : public DynamicData, public Storage {
 public:
  using Storage::Storage;
  DynamicValue(const DynamicValue&) = default;
  DataType* _GetDataType() const override { return const_cast<DataType*>(Record()->dataType); }
  Any* _Clone() const override { return new DynamicValue(*this); }
};

// A fault has to be a MethodFault in C++ too. The fields of that class live in the object itself
// and have no place in the storage, which holds the fields of the dynamic types alone.
class DynamicFault final : public MethodFault, public Storage {
 public:
  DynamicFault(const DataRecord* record, Lindrel::Object* library) : Storage(record, library) {}
  DynamicFault(const DynamicFault&) = default;
  DataType* _GetDataType() const override { return const_cast<DataType*>(Record()->dataType); }
  Any* _Clone() const override { return new DynamicFault(*this); }
};

// Arrays of a dynamic data type.
class DynamicDataArray final : public DataArrayBase {
 public:
  DynamicDataArray(const Type* element, Lindrel::Object* library) : element_(element), library_(library) {}
  const Type* GetElementType() const override { return element_; }
  // Items of derived types are accepted as well; null is not.
  bool Accepts(const Any* item) const override { return item != nullptr && item->_GetType()->IsA(element_); }
  Type* _GetType() const override { return element_->GetArrayType(); }
  Any* _Clone() const override {
    // The copy gets clones of the items, so changes to one array's items do not show in the other.
    auto* copy = new DynamicDataArray(element_, library_.Get());
    copy->CloneItemsOf(*this);
    return copy;
  }

 private:
  const Type* element_;
  Lindrel::Ref<Lindrel::Object> library_;
};

// A boxed value of a dynamic enumeration, and arrays of them.
class DynamicEnumValue final : public PrimitiveBase {
 public:
  DynamicEnumValue(const EnumRecord* record, Lindrel::Object* library, int32_t value)
      : record_(record), library_(library), value_(value) {}
  // Read through the record at each call, since the record is filled before its type exists. The
  // cast is needed because the record keeps the type as const.
  Type* _GetType() const override { return const_cast<EnumType*>(record_->enumType); }
  Any* _Clone() const override { return new DynamicEnumValue(record_, library_.Get(), value_); }
  uint64_t GetValueKind() const override { return kKindEnum; }
  const void* GetValueAddress() const override { return &value_; }
  int32_t GetValue() const { return value_; }

 private:
  const EnumRecord* record_;
  Lindrel::Ref<Lindrel::Object> library_;
  int32_t value_;
};

class DynamicEnumArray final : public ValueArrayBase {
 public:
  DynamicEnumArray(const EnumRecord* record, Lindrel::Object* library) : record_(record), library_(library) {}
  size_t GetSize() const override { return values_.size(); }
  const Type* GetElementType() const override { return record_->enumType; }
  uint64_t GetElementKind() const override { return kKindEnum; }
  // An index past the end throws std::out_of_range.
  void GetElement(size_t index, void* value) const override {
    *static_cast<int32_t*>(value) = values_.at(index);
  }
  void AppendElement(const void* value) override { values_.push_back(*static_cast<const int32_t*>(value)); }
  Type* _GetType() const override { return record_->enumType->GetArrayType(); }
  Any* _Clone() const override {
    auto* copy = new DynamicEnumArray(record_, library_.Get());
    copy->values_ = values_;
    return copy;
  }
  const std::vector<int32_t>& Values() const { return values_; }

 private:
  const EnumRecord* record_;
  Lindrel::Ref<Lindrel::Object> library_;
  std::vector<int32_t> values_;
};

Storage* StorageOf(const DynamicData* object) {
  // One function serves reading and writing, so the const is taken off here; a caller that was
  // given a const object must not write through the result.
  auto* storage = dynamic_cast<Storage*>(const_cast<DynamicData*>(object));
  // The cast gives null for objects of compiled-in classes, which have no storage, and for a null
  // pointer.
  if (storage == nullptr) {
    throw Lindrel::TypeMismatchException("The object is not of a dynamic type");
  }
  return storage;
}

// The record of data type number N.
template <size_t N>
const DataRecord& DataOwner() {
  // There is no null check: this relies on the functions of number N being reached through the
  // type that holds slot N, whose entry is emptied only when its library goes.
  return *gDataSlots[N].load(std::memory_order_acquire);
}

// The slot of a field of an object of data type number N; an object that is not of a dynamic type throws.
template <size_t N>
FieldSlot DataSlot(DynamicData& object, int index) {
  return StorageOf(&object)->Slot(DataOwner<N>(), index);
}

// The functions of data type number N: the field functions every record has, over its storage's slots.
template <size_t N>
struct DataFunctions : Reflect<DynamicData, &DataSlot<N>> {
  static const DataRecord& Owner() { return DataOwner<N>(); }
  static DynamicData* Create();
  static Any* CreateArray();
};

template <size_t N>
struct EnumFunctions {
  static const EnumRecord& Owner() { return *gEnumSlots[N].load(std::memory_order_acquire); }
  static int32_t Unbox(const Any* value) {
    // An enumeration has no number that stands for a missing value, so null throws instead of
    // being turned into one.
    if (value == nullptr) {
      ThrowNoEnumValue(Owner().enumType);
    }
    return Lindrel::NarrowToType<const DynamicEnumValue>(value)->GetValue();
  }
  static Any* Box(int32_t value);
  static void ToStringArray(const Any* value, const EnumType* type, Lindrel::Ref<Any>& out) {
    if (value == nullptr) {
      ThrowNoEnumValue(type);
    }
    const auto* values = Lindrel::NarrowToType<const DynamicEnumArray>(value);
    Lindrel::Ref<Array<std::string>> texts(new Array<std::string>());
    for (const int32_t each : values->Values()) {
      texts->Append(type->ToText(each));
    }
    out = texts.Get();
  }
  static Any* FromStringArray(const Array<std::string>* texts, const EnumType* type);
  static Any* CreateArray();
};

template <size_t N>
struct ManagedFunctions {
  static const ManagedRecord& Owner() { return *gManagedSlots[N].load(std::memory_order_acquire); }
  static int FindProperty(const char* name, size_t length) {
    const std::string_view wanted(name, length);
    const ManagedRecord& owner = Owner();
    // Stops before the end record, whose name is null and could not be compared.
    for (size_t i = 0; i + 1 < owner.properties.size(); ++i) {
      if (wanted == owner.properties[i].name) {
        // Properties are numbered after the methods, the order that Invoke and `methodObjects`
        // use. With 3 methods `methods` has 4 entries, so property 1 gets 4 - 1 + 1 = 4.
        return static_cast<int>(owner.methods.size() - 1 + i);
      }
    }
    return -1;
  }
  static void Invoke(ManagedObject* object, int index, const ArgVector& arguments, Lindrel::Ref<Any>& result);
  static ManagedObject* CreateStub(MoRef* reference, StubAdapter* adapter, RequestContext* context);
};

template <typename Functions, size_t... N>
constexpr auto Table(std::index_sequence<N...> /*numbers*/, Functions make) {
  // Calls `make` once for each number. The number is passed as a type, because the lambdas need it
  // at compile time to pick the template instance.
  return std::array{make(std::integral_constant<size_t, N>{})...};
}

struct DataSet {
  DataTypeInfo::GetFn get;
  DataTypeInfo::GetPtrFn getPtr;
  DataTypeInfo::SetFn set;
  DataTypeInfo::SwapFn swap;
  DataTypeInfo::IsSetFn isSet;
  DataTypeInfo::ClearFn clear;
  DataTypeInfo::CreateFn create;
  DataTypeInfo::CreateArrayFn createArray;
};

// Entry N holds functions that look at slot N, so a record must take the set with its own slot's
// number. The pointers are listed in the order of DataSet's members.
const auto kDataSets = Table(std::make_index_sequence<kSlots>{}, [](auto n) {
  using F = DataFunctions<decltype(n)::value>;
  return DataSet{&F::Get, &F::GetPtr, &F::Set, &F::Swap, &F::IsSet, &F::Clear, &F::Create, &F::CreateArray};
});
const auto kEnumSets = Table(std::make_index_sequence<kSlots>{}, [](auto n) {
  using F = EnumFunctions<decltype(n)::value>;
  return EnumFuncs{&F::Unbox, &F::Box, &F::ToStringArray, &F::FromStringArray, &F::CreateArray};
});
struct ManagedSet {
  ManagedTypeInfo::FindPropertyFn findProperty;
  ManagedTypeInfo::InvokeFn invoke;
  ManagedTypeInfo::CreateStubFn createStub;
};
const auto kManagedSets = Table(std::make_index_sequence<kSlots>{}, [](auto n) {
  using F = ManagedFunctions<decltype(n)::value>;
  return ManagedSet{&F::FindProperty, &F::Invoke, &F::CreateStub};
});

// A stub of a dynamic managed type: calls go through its adapter as those of generated stubs do.
class DynamicStub final : public StubImpl, public DynamicManagedObject {
 public:
  DynamicStub(const ManagedRecord* record, Lindrel::Object* library, MoRef* reference, StubAdapter* adapter,
              RequestContext* context)
      : StubImpl(reference, adapter, context), record_(record), library_(library) {}
  ManagedType* _GetType() const override { return const_cast<ManagedType*>(record_->managedType); }
  MoRef* _GetRef() const override { return StubImpl::_GetRef(); }
  void _InvokeDynamic(const ManagedMethod* method, const ArgVector& arguments,
                      Lindrel::Ref<Any>& result) override {
    // The stub's call takes arguments it may change, while those given here are const, so it works
    // on a copy.
    ArgVector copy = arguments;
    _Invoke_Task(method, copy, result);
  }

 private:
  const ManagedRecord* record_;
  Lindrel::Ref<Lindrel::Object> library_;
};

class Library final : public DynamicTypes, public Lindrel::ObjectImpl {
 public:
  // Runs when the last reference goes, also after a failed build, when some records have no slot
  // or no type yet. Unload comes first, so the types are no longer listed while their records are
  // taken apart.
  ~Library() override {
    Unload();
    for (const auto& record : data_) {
      TypeMap::Get().Forget(&record->type);
      if (record->hasSlot) {
        // Emptied before the number is given back. In the other order a new type could take the
        // number and store its record, which this line would then wipe out.
        gDataSlots[record->slot].store(nullptr, std::memory_order_release);
        gDataPool.Give(record->slot);
      }
    }
    for (const auto& record : enums_) {
      TypeMap::Get().Forget(&record->type);
      if (record->hasSlot) {
        gEnumSlots[record->slot].store(nullptr, std::memory_order_release);
        gEnumPool.Give(record->slot);
      }
    }
    for (const auto& record : managed_) {
      TypeMap::Get().Forget(&record->type);
      if (record->hasSlot) {
        gManagedSlots[record->slot].store(nullptr, std::memory_order_release);
        gManagedPool.Give(record->slot);
      }
    }
  }

  std::vector<Type*> GetTypes() const override { return types_; }

  // Takes the types out of the map but does not destroy them, because values, arrays and stubs
  // still alive use them. A second call returns early, so the destructor may call it whether or
  // not the owner did.
  void Unload() override {
    const std::lock_guard lock(mutex_);
    if (unloaded_) {
      return;
    }
    unloaded_ = true;
    for (Type* type : types_) {
      // A type for which the map hands nothing back is passed over.
      if (std::unique_ptr<Type> taken = TypeMap::Get().Unlist(type)) {
        unlisted_.push_back(std::move(taken));
      }
    }
  }

  // Building, before the types are created.
  const char* Keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }
  // Each record is allocated on its own, so the pointers to it in the slot tables and in other
  // records stay valid as the list grows.
  std::deque<std::unique_ptr<DataRecord>> data_;
  std::deque<std::unique_ptr<EnumRecord>> enums_;
  std::deque<std::unique_ptr<ManagedRecord>> managed_;
  std::vector<Type*> types_;

 private:
  // Records keep bare pointers to these texts. A deque leaves its strings in place, whereas a
  // growing vector would move them, and a short string's characters move along with it.
  std::deque<std::string> texts_;
  std::mutex mutex_;  // guards `unloaded_` and `unlisted_`
  bool unloaded_ = false;
  // Declared last and so destroyed first: the types go while the texts and records they were made
  // from still exist.
  std::vector<std::unique_ptr<Type>> unlisted_;
};

Storage::Storage(const DataRecord* record, Lindrel::Object* library) : record_(record), library_(library) {
  // The members are laid out in chain order, root first, each type's fields together. This must
  // agree with the offsets that Builder::Chain works out.
  members_.reserve(record->memberCount);
  for (const auto& [type, offset] : record->chain) {
    for (size_t i = 0; i + 1 < type->fields.size(); ++i) {
      members_.push_back(MemberFor(type->fields[i]));
    }
  }
}

Storage::Storage(const Storage& other)
    : record_(other.record_), library_(other.library_), members_(other.members_) {
  // Copying the list copies references, so at this point both values share their objects and
  // arrays. Each is replaced by a copy of its own; scalars were copied by value already.
  for (Member& member : members_) {
    if (auto* object = std::get_if<Lindrel::Ref<Any>>(&member)) {
      *object = CopyMember(*object);
    } else if (auto* array = std::get_if<ArrayMember>(&member)) {
      array->value = CopyMember(array->value);
    }
  }
}

template <size_t N>
DynamicData* DataFunctions<N>::Create() {
  const DataRecord& owner = Owner();
  // The kind decides the C++ class: a fault type must yield an object that can be used as a
  // MethodFault.
  if (owner.type.kind == kKindFault) {
    return new DynamicFault(&owner, owner.library);
  }
  return new DynamicValue(&owner, owner.library);
}

template <size_t N>
Any* DataFunctions<N>::CreateArray() {
  return new DynamicDataArray(Owner().dataType, Owner().library);
}

template <size_t N>
Any* EnumFunctions<N>::Box(int32_t value) {
  return new DynamicEnumValue(&Owner(), Owner().library, value);
}

template <size_t N>
Any* EnumFunctions<N>::FromStringArray(const Array<std::string>* texts, const EnumType* type) {
  if (texts == nullptr) {
    ThrowNoEnumValue(type);
  }
  // Held by a unique_ptr until the end, so the half-filled array is freed if a text cannot be
  // turned into a value.
  auto values = std::make_unique<DynamicEnumArray>(&Owner(), Owner().library);
  for (const std::string& text : texts->GetValues()) {
    const int32_t value = type->FromText(text);
    values->AppendElement(&value);
  }
  return values.release();
}

template <size_t N>
Any* EnumFunctions<N>::CreateArray() {
  return new DynamicEnumArray(&Owner(), Owner().library);
}

template <size_t N>
void ManagedFunctions<N>::Invoke(ManagedObject* object, int index, const ArgVector& arguments,
                                 Lindrel::Ref<Any>& result) {
  const ManagedRecord& owner = Owner();
  // Both lists carry an end record, hence the two subtractions. With 3 methods and 2 properties
  // the sizes are 4 and 3, giving 5 valid indexes: 0 to 2 for methods, 3 and 4 for properties.
  const size_t count = owner.methods.size() - 1 + owner.properties.size() - 1;
  if (index < 0 || static_cast<size_t>(index) >= count) {
    Call::ThrowBadIndex(owner.type, index);
  }
  // The cast fails for an object that has no _InvokeDynamic to take the call, and for null.
  auto* target = dynamic_cast<DynamicManagedObject*>(object);
  if (target == nullptr) {
    throw Lindrel::TypeMismatchException(
        Lindrel::Format("An object of %1 takes no calls of a dynamic type", object->_GetType()->GetName()));
  }
  // Checked as the generated dispatchers and stubs check theirs, whether the object serves the call or
  // passes it on.
  const ManagedMethod& method = *owner.methodObjects[index];
  // An entry without a MethodInfo has no parameter list to check against, so its arguments pass as
  // they are.
  if (const MethodInfo* info = method.GetMethodInfo()) {
    Call::CheckArguments(arguments, *info);
  }
  target->_InvokeDynamic(&method, arguments, result);
  // The result is checked after the call, so an object that returns the wrong thing is caught here
  // and not in the caller.
  Call::CheckResult(method, result);
}

template <size_t N>
ManagedObject* ManagedFunctions<N>::CreateStub(MoRef* reference, StubAdapter* adapter,
                                               RequestContext* context) {
  return new DynamicStub(&Owner(), Owner().library, reference, adapter, context);
}

// Builds the records of one description: names checked, each type's references resolved among the new
// types first, then the map's.
class Builder {
 public:
  // Keeps references to both, so the description and the library must outlive the builder. Build
  // has to run before Create, which reads the filled records.
  Builder(const DynamicTypeSpecs& specs, Library& library) : specs_(specs), library_(library) {}

  void Build() {
    // Names come first, so a field, parameter or fault may refer to a type described later. The
    // records' addresses are already fixed, even though their contents are not there yet.
    ClaimNames();
    for (const auto& spec : specs_.enums) {
      BuildEnum(spec);
    }
    for (const auto& spec : specs_.data) {
      BuildData(spec);
    }
    for (const auto& spec : specs_.managed) {
      BuildManaged(spec);
    }
  }

  // Creates the types in the map: enumerations, then data and managed types; all or none.
  void Create() {
    std::vector<Type*> made;
    try {
      for (const auto& record : library_.enums_) {
        made.push_back(CreateEnumTypeImpl(&record->info, &kEnumSets[record->slot]));
        // Set as soon as the type exists, because boxed values and arrays of the enumeration find
        // their type through the record.
        record->enumType = static_cast<EnumType*>(made.back());
      }
      for (const auto& record : library_.data_) {
        made.push_back(CreateDataObjectType(&record->info));
        record->dataType = static_cast<DataType*>(made.back());
      }
      for (const auto& record : library_.managed_) {
        made.push_back(CreateManagedObjectType(&record->info));
        record->managedType = static_cast<ManagedType*>(made.back());
      }
    } catch (...) {
      for (Type* type : made) {
        TypeMap::Get().Unlist(type);
        TypeMap::Get().Forget(&type->GetInfo());
      }
      throw;
    }
    // Ordered as the description is: managed, enumeration, data.
    for (const auto& record : library_.managed_) {
      // Filled after the last type was created, so a library whose creation failed lists no types.
      library_.types_.push_back(const_cast<ManagedType*>(record->managedType));
    }
    for (const auto& record : library_.enums_) {
      library_.types_.push_back(const_cast<EnumType*>(record->enumType));
    }
    for (const auto& record : library_.data_) {
      library_.types_.push_back(const_cast<DataType*>(record->dataType));
    }
  }

 private:
  [[noreturn]] static void Refuse(const std::string& what) { throw Lindrel::InvalidArgumentException(what); }

  void Claim(const std::string& name, const TypeInfo* info) {
    if (name.empty()) {
      Refuse("A dynamic type has no name");
    }
    // Asks the map, so a name used by a compiled-in type or by an earlier library is refused; the
    // check below finds names repeated within this description.
    if (FindTypeByName(name) != nullptr) {
      throw Lindrel::AlreadyExistsException(Lindrel::Format("Type %1 exists already", name));
    }
    if (!claimed_.emplace(name, info).second) {
      Refuse(Lindrel::Format("Type %1 is described twice", name));
    }
  }

  void ClaimNames() {
    for (const auto& spec : specs_.enums) {
      // Records are added in the order of the description. The Build functions pick theirs by a
      // running index, so both must walk the lists the same way.
      auto& record = *library_.enums_.emplace_back(std::make_unique<EnumRecord>());
      Claim(spec.name, &record.type);
    }
    for (const auto& spec : specs_.data) {
      auto& record = *library_.data_.emplace_back(std::make_unique<DataRecord>());
      Claim(spec.name, &record.type);
    }
    for (const auto& spec : specs_.managed) {
      auto& record = *library_.managed_.emplace_back(std::make_unique<ManagedRecord>());
      Claim(spec.name, &record.type);
    }
  }

  const char* Version(const std::string& version, const char* fallback) {
    if (version.empty()) {
      // Returned without a copy, so the fallback must live as long as the library: it is either
      // the constant default or a version that was kept before.
      return fallback;
    }
    if (FindVersionByIxdalName(version) == nullptr) {
      Refuse(Lindrel::Format("Unknown version %1", version));
    }
    return library_.Keep(version);
  }

  TypeInfo Header(uint64_t kind, const std::string& name, const std::string& wireName,
                  const std::string& version) {
    // A type without a wire name goes by its plain name on the wire.
    return {kind, library_.Keep(name), library_.Keep(wireName.empty() ? name : wireName),
            Version(version, kDefaultVersion)};
  }

  // The record of a type named in a description: a new type, or one the map knows.
  const TypeInfo* Named(const std::string& name, const std::string& where) {
    // Looked up among the new types first. The record found may still be empty, which does no harm
    // to a field that merely keeps its address.
    if (const auto claimed = claimed_.find(name); claimed != claimed_.end()) {
      return claimed->second;
    }
    // The root of managed types is answered here, under either spelling, without asking the map.
    if (name == "ManagedObject" || name == "ixdal.ManagedObject") {
      return &gIxdalManagedObjectTypeInfo;
    }
    const Type* type = FindTypeByName(name);
    // Array types cannot be named; an array is described by its element type and the array flag.
    if (type == nullptr || type->GetKind() == kKindArray) {
      Refuse(Lindrel::Format("%1 names the unknown type %2", where, name));
    }
    return &type->GetInfo();
  }

  uint64_t Flags(const DynamicFieldSpec& spec) {
    uint64_t flags = 0;
    flags |= spec.array ? uint64_t{kFlagArray} : 0;
    flags |= spec.optional ? uint64_t{kFlagOptional} : 0;
    flags |= spec.secret ? uint64_t{kFlagSecret} : 0;
    return flags;
  }

  std::vector<FieldInfo> Fields(const std::vector<DynamicFieldSpec>& specs, const std::string& owner,
                                const char* version) {
    std::vector<FieldInfo> fields;
    std::set<std::string> seen;
    for (const DynamicFieldSpec& spec : specs) {
      // `insert` reports false for a name already seen, so one test covers both empty and repeated
      // names.
      if (spec.name.empty() || !seen.insert(spec.name).second) {
        Refuse(Lindrel::Format("%1 has an empty or repeated field '%2'", owner, spec.name));
      }
      fields.push_back(
          {library_.Keep(spec.name), spec.privilege.empty() ? nullptr : library_.Keep(spec.privilege), 0,
           Named(spec.type, owner + "." + spec.name), Flags(spec), Version(spec.version, version)});
    }
    // Closes the list for readers that look for the end flag. Code here takes size() - 1 as the
    // number of fields, so the entry must be there even when there are none.
    fields.push_back({nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr});
    return fields;
  }

  void BuildEnum(const DynamicEnumTypeSpec& spec) {
    EnumRecord& record = *library_.enums_[enumIndex_++];
    record.type = Header(kKindEnum, spec.name, spec.wireName, spec.version);
    for (const std::string& value : spec.values) {
      record.values.push_back(library_.Keep(value));
    }
    // The closing null must be in place before `info` takes the address of the list, since adding
    // it later could move the list.
    record.values.push_back(nullptr);
    record.info = {&record.type, record.values.data()};
    record.library = &library_;
    record.slot = gEnumPool.Take();
    // Set right after the slot is taken, so the library's destructor gives the number back if a
    // later step throws.
    record.hasSlot = true;
    gEnumSlots[record.slot].store(&record, std::memory_order_release);
  }

  void BuildData(const DynamicDataTypeSpec& spec) {
    DataRecord& record = *library_.data_[dataIndex_++];
    record.type = Header(spec.fault ? kKindFault : kKindData, spec.name, spec.wireName, spec.version);
    record.fields = Fields(spec.fields, spec.name, record.type.version);
    // Without a named base, a fault derives from the root fault and other data from the root data
    // type.
    const TypeInfo* base = spec.base.empty()
                               ? (spec.fault ? &gIxdalMethodFaultTypeInfo : &gIxdalDynamicDataTypeInfo)
                               : Named(spec.base, spec.name);
    CheckBase(spec, *base);
    record.library = &library_;
    record.slot = gDataPool.Take();
    record.hasSlot = true;
    gDataSlots[record.slot].store(&record, std::memory_order_release);
    const DataSet& set = kDataSets[record.slot];
    record.info = {
        &record.type, base,      record.fields.data(), set.get,         set.getPtr, set.set, set.swap,
        set.isSet,    set.clear, set.create,           set.createArray, 0};
    Chain(record, base);
  }

  // A base must be a dynamic type of this description, the root fault, or a type whose values hold no
  // fields, since a value of a dynamic type cannot be an object of another compiled-in class.
  void CheckBase(const DynamicDataTypeSpec& spec, const TypeInfo& base) {
    // A claimed record has no name until its own build fills the header, so a null name means the
    // base has not been built yet.
    if (base.name == nullptr) {
      Refuse(Lindrel::Format("%1 must come after its base %2", spec.name, spec.base));
    }
    const bool isFault = base.kind == kKindFault;
    // Refuses bases that are not data at all, and also a fault deriving from plain data or plain
    // data deriving from a fault.
    if ((base.kind != kKindData && !isFault) || isFault != spec.fault) {
      Refuse(Lindrel::Format("%1 cannot derive from %2", spec.name, base.name));
    }
    // The fields of a base from this description live in Storage like the type's own, so it may
    // have as many as it likes.
    if (claimed_.contains(spec.base)) {
      return;
    }
    // Every value of a dynamic fault is a MethodFault, so it holds that class's fields.
    const auto* type = static_cast<const DataType*>(ResolveType(&base));
    if (&base != &gIxdalMethodFaultTypeInfo && !type->GetAllFields().empty()) {
      Refuse(Lindrel::Format("%1 cannot derive from %2, which is compiled in and has fields", spec.name,
                             base.name));
    }
  }

  // The dynamic types of the chain with the places of their fields; a dynamic base is built first.
  void Chain(DataRecord& record, const TypeInfo* base) {
    for (const auto& other : library_.data_) {
      if (&other->type == base) {
        if (other->info.type == nullptr) {
          Refuse(Lindrel::Format("%1 must come after its base %2", record.type.name, base->name));
        }
        // Takes over the base's chain and count, so inherited fields keep the same places in a
        // derived value. A compiled-in base matches no record here, and the chain then starts
        // empty with a count of 0.
        record.chain = other->chain;
        record.memberCount = other->memberCount;
      }
    }
    // The type's own fields start where the inherited ones end. A base with 2 fields and a derived
    // type with 3 give the chain (base, 0), (derived, 2) and a count of 5.
    record.chain.emplace_back(&record, record.memberCount);
    record.memberCount += record.fields.size() - 1;
  }

  void BuildManaged(const DynamicManagedTypeSpec& spec) {
    ManagedRecord& record = *library_.managed_[managedIndex_++];
    record.type = Header(kKindManaged, spec.name, spec.wireName, spec.version);
    record.properties = Fields(spec.properties, spec.name, record.type.version);
    for (const DynamicMethodSpec& method : spec.methods) {
      const std::string where = spec.name + "." + method.name;
      // Parameters go through the same checks as fields and are then copied into their own record
      // form. The temporary list may go afterwards, because its names and versions are kept by the
      // library.
      std::vector<FieldInfo> params = Fields(method.params, where, record.type.version);
      std::vector<ParamInfo>& list = record.params.emplace_back();
      for (size_t i = 0; i + 1 < params.size(); ++i) {
        list.push_back({params[i].name, nullptr, params[i].type, params[i].flags, params[i].version});
      }
      list.push_back({nullptr, nullptr, nullptr, kFlagsEndOfList, nullptr});
      std::vector<const TypeInfo*>& faults = record.faults.emplace_back();
      for (const std::string& fault : method.faults) {
        faults.push_back(Named(fault, where));
      }
      faults.push_back(nullptr);
      // A null type stands for a method that returns nothing.
      const ParamInfo result = {nullptr, nullptr,
                                method.result.type.empty() ? nullptr : Named(method.result.type, where),
                                Flags(method.result), record.type.version};
      record.methods.push_back({library_.Keep(method.name),
                                library_.Keep(method.wireName.empty() ? method.name : method.wireName),
                                library_.Keep(method.privilege), 0, result, list.data(), faults.data(), 0,
                                Version(method.version, record.type.version)});
    }
    // The end record of the method list. Invoke and FindProperty subtract it when they count
    // methods, so it has to be present even for a type with none.
    record.methods.push_back({});
    // Null entries for now, sized by both lists with their end records, which leaves two more than
    // there are valid call indexes.
    record.methodObjects.assign(record.methods.size() + record.properties.size(), nullptr);
    const TypeInfo* base = spec.base.empty() ? &gIxdalManagedObjectTypeInfo : Named(spec.base, spec.name);
    record.library = &library_;
    record.slot = gManagedPool.Take();
    record.hasSlot = true;
    gManagedSlots[record.slot].store(&record, std::memory_order_release);
    const ManagedSet& set = kManagedSets[record.slot];
    record.info = {&record.type,     base,       record.properties.data(), record.methods.data(),
                   set.findProperty, set.invoke, set.createStub,           record.methodObjects.data()};
  }

  const DynamicTypeSpecs& specs_;
  Library& library_;
  std::map<std::string, const TypeInfo*> claimed_;
  size_t enumIndex_ = 0, dataIndex_ = 0, managedIndex_ = 0;
};

}  // namespace

void CreateDynamicTypes(Lindrel::Service::Logger* logger, const DynamicTypeSpecs& specs,
                        Lindrel::Ref<DynamicTypes>& out) {
  // Comes before any name is looked up, so that the compiled-in types can be found as bases and
  // field types and clash with repeated names.
  LoadTypes();
  // If building or creating throws, this reference is the one that goes, and the destructor
  // returns the slots taken so far; `out` is then left as it was.
  auto library = Lindrel::MakeRef<Library>();
  Builder builder(specs, *library);
  builder.Build();
  builder.Create();
  if (logger != nullptr) {
    logger->Verbose("Created %1 dynamic types", library->GetTypes().size());
  }
  out = library.Get();
}

}  // namespace Quelo
