// The attribute-list form: a record as a list of [name, value] pairs that leaves out the fields at
// their default and that readers take in any order, skipping names they do not know.

#include <atomic>
#include <cstring>
#include <string_view>

#include "attribute_list.h"
#include "field_ops.h"
#include "marshal/token_steps.h"
#include "pendra/log.h"

using namespace ExprMsh;

namespace {

constexpr char kMshAttributeList[] = "ExprMsh_MshAttributeList";

// The unknown attributes met so far by every reader in the process; it only thins out a warning.
std::atomic<uint32_t> unknownAttributes{0};

uint8_t PresentFlag(const ExprMshFieldDesc* field, const void* record) {
  return field->presentOffset != 0 ? static_cast<const uint8_t*>(record)[field->presentOffset] : 0;
}

void MarkPresent(const ExprMshFieldDesc* field, void* record) {
  if (field->presentOffset != 0) {
    static_cast<uint8_t*>(record)[field->presentOffset] |= kExprMshPresent;
  }
}

NUK_ReturnStatus MarshalPair(XeraExprBuilder* builder, const ExprMshFieldDesc* field, const void* record,
                             bool* valueFailed) {
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshAttributeList);
  if (status == NUK_OK) {
    const size_t length = std::strlen(field->name);
    status = Added(XeraExprBuilder_AddString(builder, field->name, static_cast<uint32_t>(length)),
                   kMshAttributeList);
  }
  if (status != NUK_OK) {
    return status;
  }
  status = MarshalField(builder, field, record);
  if (status != NUK_OK) {
    *valueFailed = true;
    return status;
  }
  return Added(XeraExprBuilder_CloseList(builder), kMshAttributeList);
}

// The owning attributes that one read has stored so far. A name that comes twice must give back the
// first value, but only one that this read stored: what the caller left in the record is the
// caller's. A weight list is read the second time with the capacity that it had before the first.
class StoredAttributes {
 public:
  static constexpr uint32_t kCapacity = kMaxOwningAttributes;

  // Before reading a value into `field`: gives back an earlier value of this read, or remembers that
  // this read is about to store one.
  NUK_ReturnStatus BeforeRead(const XeraExprAllocator* allocator, const ExprMshFieldDesc* field,
                              void* record) {
    if (!OwnsMemory(field)) {
      return NUK_OK;
    }
    for (uint32_t i = 0; i < count_; ++i) {
      if (entries_[i].field == field) {
        FreeField(allocator, field, record);
        RestoreCapacity(entries_[i], record);
        return NUK_OK;
      }
    }
    if (count_ == kCapacity) {
      return NUK_LIMIT_EXCEEDED;
    }
    entries_[count_++] = {field, CapacityOf(field, record)};
    return NUK_OK;
  }

 private:
  struct Entry {
    const ExprMshFieldDesc* field;
    uint32_t capacity;  // Of a weight list.
  };

  static bool IsWeightList(const ExprMshFieldDesc* field) {
    return field->type == ExprMshFieldType::kRaid1ReadWeights;
  }

  static uint32_t CapacityOf(const ExprMshFieldDesc* field, const void* record) {
    return IsWeightList(field) ? Load<Raid1ReadWeights>(record, field).count : 0;
  }

  static void RestoreCapacity(const Entry& entry, void* record) {
    if (IsWeightList(entry.field)) {
      Store(record, entry.field, Raid1ReadWeights{entry.capacity, nullptr});
    }
  }

  Entry entries_[kCapacity];
  uint32_t count_ = 0;
};

// Finds a name among the fields, starting after the previous match so that a list written in
// descriptor order costs one comparison an attribute.
class NameSearch {
 public:
  explicit NameSearch(const ExprMshFieldDesc* desc) : desc_(desc), count_(FieldCount(desc)) {}

  const ExprMshFieldDesc* Find(std::string_view name) {
    for (uint32_t tried = 0; tried < count_; ++tried) {
      const uint32_t index = (next_ + tried) % count_;
      if (name == desc_[index].name) {
        next_ = (index + 1) % count_;
        return &desc_[index];
      }
    }
    return nullptr;
  }

 private:
  const ExprMshFieldDesc* desc_;
  uint32_t count_;
  uint32_t next_ = 0;
};

// Skips an unknown pair from its value on, up to the token after the pair.
NUK_ReturnStatus SkipUnknown(XeraExprTokenizer* tokenizer, XeraExprToken* token, const XeraExprToken& name) {
  if (CountUnknownAttribute()) {
    Warning("exprmsh: Found an unknown attribute %s, size %d\n", static_cast<const char*>(name.value.address),
            static_cast<int>(name.length));
  }
  NUK_ReturnStatus status = NextToken(tokenizer, token);
  if (status == NUK_OK) {
    status = SkipToListEnd(tokenizer, token);
  }
  return status == NUK_OK ? NextToken(tokenizer, token) : status;
}

// One [name, value] pair, from its TokenListBegin to the token after it.
NUK_ReturnStatus UnmarshalPair(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                               XeraExprToken* token, NameSearch* names, StoredAttributes* stored,
                               void* record) {
  NUK_ReturnStatus status = NextToken(tokenizer, token);
  if (status != NUK_OK) {
    return status;
  }
  if (!token->IsValue(XeraExprValueType::kString)) {
    return UnexpectedValue(tokenizer);
  }
  const XeraExprToken name = *token;
  const ExprMshFieldDesc* field = names->Find(name.String());
  if (field == nullptr) {
    return SkipUnknown(tokenizer, token, name);
  }
  status = stored->BeforeRead(allocator, field, record);
  if (status == NUK_OK) {
    status = NextToken(tokenizer, token);
  }
  if (status == NUK_OK) {
    status = UnmarshalField(allocator, tokenizer, token, field, record);
    MarkPresent(field, record);
  }
  if (status == NUK_OK) {
    status = Consume(tokenizer, token, TokenListEnd);
  }
  return status;
}

NUK_ReturnStatus UnmarshalPairs(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record) {
  NUK_ReturnStatus status = Consume(tokenizer, token, TokenListBegin);
  NameSearch names(desc);
  StoredAttributes stored;
  while (status == NUK_OK && token->type != TokenListEnd) {
    status = token->type == TokenListBegin
                 ? UnmarshalPair(allocator, tokenizer, token, &names, &stored, record)
                 : UnexpectedToken(tokenizer, TokenListEnd);
  }
  return status == NUK_OK ? NextToken(tokenizer, token) : status;
}

}  // namespace

namespace ExprMsh {

bool CountUnknownAttribute() {
  return ShouldReportUnknownAttribute(unknownAttributes.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace ExprMsh

NUK_ReturnStatus ExprMsh_MshAttributeList(const ExprMshFieldDesc* desc, XeraExprBuilder* builder,
                                          const void* record) {
  NUK_ReturnStatus status = Added(XeraExprBuilder_OpenList(builder), kMshAttributeList);
  if (status != NUK_OK) {
    return status;
  }
  NUK_ReturnStatus valueStatus = NUK_OK;
  for (const ExprMshFieldDesc* field = desc; !IsEnd(*field); ++field) {
    // The default test comes first: the weight list's test drops all-zero weights also from a
    // pair that is written because its flag is set.
    if (IsDefaultField(field, record) && PresentFlag(field, record) == 0) {
      continue;
    }
    bool valueFailed = false;
    status = MarshalPair(builder, field, record, &valueFailed);
    if (valueFailed) {
      valueStatus = status;
      break;
    }
    if (status != NUK_OK) {
      return status;
    }
  }
  status = Added(XeraExprBuilder_CloseList(builder), kMshAttributeList);
  return valueStatus != NUK_OK ? valueStatus : status;
}

NUK_ReturnStatus ExprMsh_UmshAttributeList(const XeraExprAllocator* allocator, const ExprMshFieldDesc* desc,
                                           XeraExprTokenizer* tokenizer, XeraExprToken* token, void* record) {
  const NUK_ReturnStatus status = UnmarshalPairs(allocator, desc, tokenizer, token, record);
  if (status != NUK_OK) {
    ExprMsh_DeallocStructure(allocator, desc, record);
  }
  return status;
}
