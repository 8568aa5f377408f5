#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exprconv/exprconv.h"
#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

namespace {

using namespace ConfigTesting;

// Collects the text in small chunks, so that values are split across them.
struct TextSink {
  std::string text;
  char chunk[61];

  static NUK_ReturnStatus Supply(void* context, char** chunk, uint32_t* size) {
    auto* sink = static_cast<TextSink*>(context);
    *chunk = sink->chunk;
    *size = sizeof sink->chunk;
    return NUK_OK;
  }
  static NUK_ReturnStatus Write(void* context, uint32_t count) {
    auto* sink = static_cast<TextSink*>(context);
    sink->text.append(sink->chunk, count);
    return NUK_OK;
  }
};

std::string ToText(const std::vector<uint8_t>& bytes) {
  TextSink sink;
  EXPECT_EQ(XeraExprConv_BinToTextCB(bytes.data(), bytes.size(), XeraExprConvFormat::kSpaced,
                                     TextSink::Supply, TextSink::Write, 0, &sink),
            NUK_OK);
  return sink.text;
}

std::vector<uint8_t> FromText(const std::string& text) {
  // Every element takes 8 bytes at most for each character of its text, its separator included.
  std::vector<uint8_t> bytes(8 * text.size() + 8);
  uint32_t length = bytes.size();
  EXPECT_EQ(XeraExprConv_TextToBin(text.data(), text.size(), bytes.data(), &length), NUK_OK);
  bytes.resize(length);
  return bytes;
}

TEST(ConfigTreeText, RandomTreesRoundTripThroughTheirTextForm) {
  std::mt19937_64 random(Testing::Seed());
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE(i);
    XeraConfigTreePtr tree = RandomTree(random, 1 + random() % 8);
    const std::vector<uint8_t> bytes = WriteTree(tree.get());
    const std::string text = ToText(bytes);
    ASSERT_EQ(text.rfind("[\"Configuration\", [", 0), 0U) << text;
    ASSERT_EQ(FromText(text), bytes) << text;
    XeraZobConfigNode* root = nullptr;
    ASSERT_EQ(XERAZOB_UmshSingleConfiguration(nullptr, nullptr, bytes.data(), bytes.size(), &root), NUK_OK);
    XeraConfigTreePtr copy(root);
    EXPECT_EQ(TreeDifference(tree.get(), copy.get()), "");
  }
}

}  // namespace
