#pragma once

// Records of any descriptor for the tests and the fuzz target: filled with random values, compared field
// by field, and written and read in their payload form.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "records/payload_catalogue.h"
#include "xera_expr_marshal.h"

namespace RecordsTesting {

// Zeroed, 8-aligned memory, as in-place fields want both a record and an expression to be.
class Aligned {
 public:
  Aligned() = default;
  explicit Aligned(size_t size) : words_((size + 7) / 8), size_(size) {}
  Aligned(const void* bytes, size_t size);

  void* data() { return words_.data(); }
  const void* data() const { return words_.data(); }
  size_t size() const { return size_; }
  void Resize(size_t size);

 private:
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

// Gives every field a random value that is not its default and flags it present. Owning fields are
// allocated from exprDefaultAlloc; the texts of in-place strings live as long as the filler.
class Filler {
 public:
  explicit Filler(uint64_t seed) : random_(seed) {}
  void Fill(const ExprMshFieldDesc* desc, void* record);
  std::mt19937_64& Random() { return random_; }

 private:
  void FillCustom(const ExprMshFieldDesc& field, void* record);
  std::string Text();

  std::mt19937_64 random_;
  std::deque<std::string> texts_;
};

// Empty when both records hold the same values in the descriptor's fields (and present flags), else the
// first difference. Pointers are followed; a null text equals an empty one.
std::string Difference(const ExprMshFieldDesc* desc, const void* expected, const void* actual);

// Empty when every plain field lies inside `size` bytes and no two of them share a byte.
std::string Overlap(const ExprMshFieldDesc* desc, size_t size);

size_t FieldCount(const ExprMshFieldDesc* desc);

// The payload's whole-buffer writer, through a size-only pass, and its reader.
NUK_ReturnStatus Write(const XeraPayloadRecord& kind, const void* record, Aligned* out);
NUK_ReturnStatus Read(const XeraPayloadRecord& kind, const XeraExprAllocator* allocator, const Aligned& in,
                      void* record);

}  // namespace RecordsTesting
