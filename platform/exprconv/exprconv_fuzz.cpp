// Parses arbitrary text, split in two pieces at a place the input chooses. Whatever parses must
// print and parse back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exprconv/exprconv.h"

namespace {

// Each run passes the input through the converter three times: ReadPiece feeds it to the callback
// parser, Supply and Write collect the printed text in seven-byte chunks, and the in-memory parser
// reads that text again. Input that the first parse refuses ends the run quietly. After that, a
// failed step or a difference in the bytes aborts.
constexpr uint32_t kRoom = 1 << 16;

// The text in two pieces, ended by a count of 0 or by NUK_WOULD_BLOCK.
struct Pieces {
  std::string_view parts[2];
  NUK_ReturnStatus end;
  int next = 0;
};

NUK_ReturnStatus ReadPiece(void* context, const char** chunk, uint32_t* count) {
  auto* pieces = static_cast<Pieces*>(context);
  std::string_view piece;
  // Passes over empty pieces, since a count of 0 would end the text early when the split falls at
  // position 0.
  while (piece.empty() && pieces->next < 2) {
    piece = pieces->parts[pieces->next++];
  }
  *chunk = piece.data();
  *count = static_cast<uint32_t>(piece.size());
  return piece.empty() ? pieces->end : NUK_OK;
}

struct Text {
  std::string text;
  char chunk[7];
};

NUK_ReturnStatus Supply(void* context, char** chunk, uint32_t* size) {
  *chunk = static_cast<Text*>(context)->chunk;
  *size = sizeof Text::chunk;
  return NUK_OK;
}

NUK_ReturnStatus Write(void* context, uint32_t count) {
  auto* text = static_cast<Text*>(context);
  text->text.append(text->chunk, count);
  return NUK_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte steers the run: 0x0b splits after 5 characters (11 >> 1) and, with bit 0 set,
  // ends in NUK_WOULD_BLOCK. The + 1 lets the split fall behind the last character and keeps the
  // divisor above 0 for empty text.
  size_t split = (data[0] >> 1) % (input.size() + 1);
  Pieces pieces{{input.substr(0, split), input.substr(split)}, (data[0] & 1) != 0 ? NUK_WOULD_BLOCK : NUK_OK};
  std::vector<uint8_t> binary(kRoom);
  uint32_t length = kRoom;
  if (XeraExprConv_TextToBinCB(&ReadPiece, &pieces, binary.data(), &length) != NUK_OK) {
    return 0;
  }
  Text text;
  if (XeraExprConv_BinToTextCB(binary.data(), length, XeraExprConvFormat::kSpaced, &Supply, &Write, 0,
                               &text) != NUK_OK) {
    abort();
  }
  std::vector<uint8_t> again(kRoom);
  uint32_t againLength = kRoom;
  if (XeraExprConv_TextToBin(text.text.data(), static_cast<uint32_t>(text.text.size()), again.data(),
                             &againLength) != NUK_OK ||
      againLength != length || std::memcmp(again.data(), binary.data(), length) != 0) {
    abort();
  }
  return 0;
}
