// Random expressions, written by the builder and read back by the tokenizer and the scanner, must
// come back as the same tree. The seed is printed; XERA_SEED repeats a run.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/uuid.h"
#include "expr_fixture.h"
#include "testing/support.h"
#include "xera_expr_scanner.h"
#include "xera_expr_tokenizer.h"

namespace {

using ExprTesting::Bytes;
using Type = XeraExprValueType;

// The kind decides which fields count. Lists and operators use children, and an operator its op.
// Among values, integers, symbols and kUpitPba use number, while the rest, IPv4 addresses
// included, use payload.
struct Node {
  enum class Kind { kValue, kList, kOperator };
  Kind kind = Kind::kValue;
  uint32_t op = 0;
  Type type = Type::kNone;
  uint64_t number = 0;
  Bytes payload;  // Of the types that have one; a string's without its NUL.
  std::vector<Node> children;
};

// A type added here also needs a case in Emit, which fails the test on one it does not know, and a
// look at how Value fills it and ExpectValue compares it.
constexpr Type kValueTypes[] = {Type::kUint64,    Type::kInt64,    Type::kUint32,   Type::kInt32,
                                Type::kSymbol,    Type::kUuid,     Type::kString,   Type::kUint8Array,
                                Type::kUuidArray, Type::kIPv4Addr, Type::kIPv6Addr, Type::kUpitPba};
// Generate asks XeraExpr_OperatorArity how many operands each of these takes.
constexpr uint32_t kOperators[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15};
// Subtrees off the deepest path stay shallow, so that a tree forty deep stays small.
constexpr int kSideLevels = 2;
constexpr int kMaxListLength = 4;

// The standard fixes the sequence of mt19937_64, and Below takes a plain remainder instead of a
// library distribution, so a seed gives the same trees everywhere. The state runs on from tree to
// tree: a later tree can be repeated only by generating those before it.
class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  // A tree whose lists and operators nest exactly `depth` deep along one path.
  Node Tree(int depth) { return Generate(depth, depth); }

 private:
  // From 0 to bound - 1; the bound must not be zero.
  uint64_t Below(uint64_t bound) { return random_() % bound; }

  Bytes RandomBytes(size_t count) {
    Bytes bytes(count);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random_());
    }
    return bytes;
  }

  Node Value() {
    Node node;
    node.type = kValueTypes[Below(std::size(kValueTypes))];
    node.number = random_();
    switch (node.type) {
      case Type::kUint32:
      case Type::kInt32:
      case Type::kSymbol:
        // ExpectValue compares the token's 32 bits with the whole 64-bit number, so the upper half
        // has to be zero.
        node.number &= UINT32_MAX;
        break;
      case Type::kUuid:
      case Type::kIPv6Addr:
        node.payload = RandomBytes(16);
        break;
      case Type::kIPv4Addr:
        node.payload = RandomBytes(4);
        break;
      case Type::kString:
      case Type::kUint8Array:
        // From 0 to 19 bytes, so empty payloads and lengths that need padding both turn up. A
        // string may contain NUL bytes, since its length is passed explicitly.
        node.payload = RandomBytes(Below(20));
        break;
      case Type::kUuidArray:
        // Whole UUIDs only, from none to three, because Emit divides the size by 16.
        node.payload = RandomBytes(16 * Below(4));
        break;
      default:
        break;
    }
    return node;
  }

  // `levels` is how much deeper the subtree may nest, `spine` how much deeper it must. Tree starts
  // them equal and each step down the spine lowers both, so no side branch outgrows the required
  // depth. Off the spine, a node becomes a value when no levels are left, and otherwise one time
  // in three.
  Node Generate(int levels, int spine) {
    if (spine == 0 && (levels == 0 || Below(3) == 0)) {
      return Value();
    }
    Node node;
    const bool list = Below(2) == 0;
    node.kind = list ? Node::Kind::kList : Node::Kind::kOperator;
    node.op = list ? kXeraExprOpList : kOperators[Below(std::size(kOperators))];
    // A list off the spine has 0 to 4 children; one on it has 1 to 5, as it needs a child to carry
    // the spine on. An operator's count is fixed by its arity.
    const size_t count =
        list ? Below(kMaxListLength + 1) + (spine > 0 ? 1 : 0) : XeraExpr_OperatorArity(node.op);
    // An empty list has no child to pick, and Below(0) would divide by zero.
    const size_t onSpine = Below(count > 0 ? count : 1);
    for (size_t i = 0; i < count; ++i) {
      const bool spinal = spine > 0 && i == onSpine;
      node.children.push_back(spinal ? Generate(levels - 1, spine - 1)
                                     : Generate(std::min(levels - 1, kSideLevels), 0));
    }
    return node;
  }

  std::mt19937_64 random_;
};

// Build runs this twice, to measure and to write, so it must make the same calls each time. The
// builder's errors are not looked at here but show up in Finalize. An operator has no closing
// call, so its children must match its arity exactly.
void Emit(XeraExprBuilder* builder, const Node& node) {
  if (node.kind != Node::Kind::kValue) {
    if (node.kind == Node::Kind::kList) {
      XeraExprBuilder_OpenList(builder);
    } else {
      XeraExprBuilder_AddOperator(builder, node.op);
    }
    for (const Node& child : node.children) {
      Emit(builder, child);
    }
    if (node.kind == Node::Kind::kList) {
      XeraExprBuilder_CloseList(builder);
    }
    return;
  }
  const auto size = static_cast<uint32_t>(node.payload.size());
  switch (node.type) {
    case Type::kUint64:
      XeraExprBuilder_AddUint64(builder, node.number);
      break;
    case Type::kInt64:
      XeraExprBuilder_AddInt64(builder, static_cast<int64_t>(node.number));
      break;
    case Type::kUint32:
      XeraExprBuilder_AddUint32(builder, static_cast<uint32_t>(node.number));
      break;
    case Type::kInt32:
      XeraExprBuilder_AddInt32(builder, static_cast<int32_t>(node.number));
      break;
    case Type::kSymbol:
      XeraExprBuilder_AddSymbol(builder, static_cast<uint32_t>(node.number));
      break;
    case Type::kUpitPba:
      XeraExprBuilder_AddUpitPba(builder, &node.number);
      break;
    case Type::kUuid:
      XeraExprBuilder_AddUUID(builder, reinterpret_cast<const XeraUuid*>(node.payload.data()));
      break;
    case Type::kUuidArray:
      // The count is in UUIDs, not bytes: a payload of 48 bytes is passed as 3. For an empty
      // payload the count is 0 and the pointer may be null.
      XeraExprBuilder_AddUUIDArray(builder, reinterpret_cast<const XeraUuid*>(node.payload.data()),
                                   size / 16);
      break;
    case Type::kString:
      XeraExprBuilder_AddString(builder, reinterpret_cast<const char*>(node.payload.data()), size);
      break;
    case Type::kUint8Array:
      XeraExprBuilder_AddUint8Array(builder, node.payload.data(), size);
      break;
    case Type::kIPv4Addr:
      XeraExprBuilder_AddIPv4Addr(builder, reinterpret_cast<const XeraIPv4Addr*>(node.payload.data()));
      break;
    case Type::kIPv6Addr:
      XeraExprBuilder_AddIPv6Addr(builder, reinterpret_cast<const XeraIPv6Addr*>(node.payload.data()));
      break;
    default:
      FAIL() << "no such value type";
  }
}

// Empty payloads match without touching either address, since an empty vector's data() may be null
// and memcmp must not be given null even for zero bytes.
bool SameBytes(const void* address, const Bytes& bytes) {
  return bytes.empty() || std::memcmp(address, bytes.data(), bytes.size()) == 0;
}

// The type is asserted first because it decides which member of the token's value may be read. The
// assertion leaves only this function, so ExpectTokens has to check for failure itself.
void ExpectValue(const XeraExprToken& token, const Node& node) {
  ASSERT_TRUE(token.IsValue(node.type)) << token.type << " " << token.valueType;
  const auto payloadLength = static_cast<uint32_t>(node.payload.size());
  switch (node.type) {
    case Type::kUint64:
    case Type::kInt64:
      // Signed numbers are compared by their bits, through the unsigned member.
      EXPECT_EQ(token.value.u64, node.number);
      break;
    case Type::kUint32:
    case Type::kInt32:
    case Type::kSymbol:
      EXPECT_EQ(token.value.u32, node.number);
      break;
    case Type::kIPv4Addr:
      EXPECT_EQ(std::memcmp(&token.value.u32, node.payload.data(), 4), 0);
      break;
    case Type::kUpitPba:
      // Unlike the other 64-bit values, this one is handed out by address, with its length.
      EXPECT_EQ(token.length, 8u);
      EXPECT_EQ(std::memcmp(token.value.address, &node.number, 8), 0);
      break;
    case Type::kString:
      // The token's length includes the terminating NUL, which the builder was not given: a
      // payload of 5 bytes reads back as 6.
      EXPECT_EQ(token.length, payloadLength + 1);
      EXPECT_TRUE(SameBytes(token.value.address, node.payload));
      EXPECT_EQ(static_cast<const uint8_t*>(token.value.address)[payloadLength], 0);
      break;
    case Type::kUuid:
      // A UUID's token reports no length, whereas an IPv6 address, also 16 bytes, reports 16 and
      // is handled by the default case.
      EXPECT_EQ(token.length, 0u);
      EXPECT_TRUE(SameBytes(token.value.address, node.payload));
      break;
    default:
      EXPECT_EQ(token.length, payloadLength);
      EXPECT_TRUE(SameBytes(token.value.address, node.payload));
      break;
  }
}

// Reads the node's tokens; false at the first that differs.
bool ExpectTokens(XeraExprTokenizer& tokenizer, const Node& node) {
  XeraExprToken token;
  // Leaves the token it read in `token`, where the code after each call examines it.
  const auto next = [&](XeraExprTokenType type) {
    EXPECT_EQ(XeraExprTokenizer_GetNextToken(&tokenizer, &token), NUK_OK);
    EXPECT_EQ(token.type, type);
    return token.type == type;
  };
  if (node.kind == Node::Kind::kValue) {
    if (!next(TokenValue)) {
      return false;
    }
    ExpectValue(token, node);
    // Sees any failure in the test so far, which is how a mismatch found by ExpectValue stops the
    // walk.
    return !testing::Test::HasFailure();
  }
  // Operators come back bracketed like lists, with their own token after the opening one. An
  // operator on two numbers reads as TokenListBegin, TokenOperator, two TokenValue, TokenListEnd.
  if (!next(TokenListBegin)) {
    return false;
  }
  if (node.kind == Node::Kind::kOperator) {
    if (!next(TokenOperator)) {
      return false;
    }
    EXPECT_EQ(token.op, node.op);
  }
  for (const Node& child : node.children) {
    if (!ExpectTokens(tokenizer, child)) {
      return false;
    }
  }
  return next(TokenListEnd);
}

TEST(ExprRoundTrip, RandomTreesComeBackWhole) {
  const uint64_t seed = Testing::Seed();
  Generator generator(seed);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    // Depths cycle from 0, a lone value, to kXeraExprMaxDepth inclusive, so the deepest nesting is
    // tried too.
    const Node tree = generator.Tree(i % (kXeraExprMaxDepth + 1));
    const Bytes bytes = ExprTesting::Build([&](XeraExprBuilder* b) { Emit(b, tree); });
    // No tree encodes to nothing, as even a lone value has a header. Build also returns empty
    // bytes after any earlier failure in the test, so a failed check below ends the run at the
    // next tree.
    ASSERT_FALSE(bytes.empty());
    const auto length = static_cast<uint32_t>(bytes.size());

    XeraExprTokenizer tokenizer;
    XeraExprTokenizer_Init(bytes.data(), length, &tokenizer);
    ASSERT_TRUE(ExpectTokens(tokenizer, tree));
    XeraExprToken token;
    // Nothing may follow the tree, so the next token has to be the end.
    EXPECT_EQ(XeraExprTokenizer_GetNextToken(&tokenizer, &token), NUK_OK);
    EXPECT_EQ(token.type, TokenEof);

    uint32_t size = 0;
    EXPECT_EQ(XeraExprScanner_GetExprSize(bytes.data(), length, &size), NUK_OK);
    // The scanner works out the size from the elements alone, and it must cover the whole buffer,
    // padding included.
    EXPECT_EQ(size, length);
    EXPECT_TRUE(XeraExprScanner_IsValidExpr(bytes.data(), length));
  }
}

}  // namespace
