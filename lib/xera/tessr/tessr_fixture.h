#pragma once

// A simulated directory for each test, and the client's process-wide context opened on it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"

namespace TessrTesting {

TESSREntryHeader Header(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, uint64_t revision = 0);
TESSRQuery Query(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, uint8_t flags,
                 uint64_t revision = 0);

// A value that tells when it is torn: its words and, last, their sum.
std::vector<uint8_t> CheckedValue(uint64_t seed, size_t words);
bool IsIntact(const uint8_t* value, size_t length);

// An entry with room for its value.
struct Entry {
  TESSREntryHeader header;
  uint8_t value[4096];
};

class DirectoryTest : public testing::Test {
 protected:
  explicit DirectoryTest(const SimTessr::EngineOptions& options = {}) : directory_(options) {}
  ~DirectoryTest() override;

  // Opens the process-wide context; its handle is closed at the end of the test.
  uint32_t Open(bool withPollThread = true);
  void Close(uint32_t handle);

  SimTessr::ControlClient& Control() { return directory_.Control(); }
  const XeraUuid& Self() const { return directory_.Self(); }
  void Put(const TESSREntryHeader& header, const std::vector<uint8_t>& value = {});

  SimTessr::TestDirectory directory_;
  std::vector<uint32_t> handles_;
};

}  // namespace TessrTesting
