#include "tessr_fixture.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

namespace TessrTesting {

TESSREntryHeader Header(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, uint64_t revision) {
  TESSREntryHeader header{};
  header.owner = owner;
  header.uuid = uuid;
  header.type = type;
  header.revision = revision;
  header.flags = kTessrEntryHealthy;
  return header;
}

TESSRQuery Query(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, uint8_t flags,
                 uint64_t revision) {
  TESSRQuery query{};
  query.owner = owner;
  query.uuid = uuid;
  query.type = type;
  query.flags = flags;
  query.revision = revision;
  return query;
}

std::vector<uint8_t> CheckedValue(uint64_t seed, size_t words) {
  std::vector<uint64_t> content(words);
  std::mt19937_64 random(seed);
  std::generate(content.begin(), content.end() - 1, random);
  content.back() = std::accumulate(content.begin(), content.end() - 1, uint64_t{0});
  std::vector<uint8_t> bytes(words * sizeof(uint64_t));
  std::memcpy(bytes.data(), content.data(), bytes.size());
  return bytes;
}

bool IsIntact(const uint8_t* value, size_t length) {
  if (length < sizeof(uint64_t) || length % sizeof(uint64_t) != 0) {
    return false;
  }
  std::vector<uint64_t> content(length / sizeof(uint64_t));
  std::memcpy(content.data(), value, length);
  return std::accumulate(content.begin(), content.end() - 1, uint64_t{0}) == content.back();
}

DirectoryTest::~DirectoryTest() {
  for (uint32_t handle : handles_) {
    TESSR_Deinitialize(handle);
  }
}

uint32_t DirectoryTest::Open(bool withPollThread) {
  uint32_t handle = 0xFFFFFFFF;
  int32_t device = -1;
  EXPECT_EQ(TESSR_Initialize(withPollThread ? 1 : 0, &device, &handle), NUK_OK);
  handles_.push_back(handle);
  return handle;
}

void DirectoryTest::Close(uint32_t handle) {
  handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  TESSR_Deinitialize(handle);
}

void DirectoryTest::Put(const TESSREntryHeader& header, const std::vector<uint8_t>& value) {
  ASSERT_EQ(Control().Put(header, value), NUK_OK);
}

}  // namespace TessrTesting
