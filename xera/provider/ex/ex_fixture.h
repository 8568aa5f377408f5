#pragma once

// What the tests of the extended system object share: the application (whose pool runs the policy
// cache's retries) for the whole program, and objects written with a POLICY entry of a given profile or
// with components that resynchronise. The directory and cluster are the directory utilities' fixture.

#include <cstdint>
#include <string>

#include "directory_fixture.h"
#include "ex_testing.h"

namespace XeraSystemExTesting {

class ExTest : public TessrUtilTesting::DirectoryTest {
 protected:
  // A profile id that no other test uses.
  static std::string NewProfileId();

  // An object of this node with a POLICY entry naming the profile and generation.
  static XeraUuid AddPolicyObject(const std::string& profileId, int64_t generation = 1);
  // Rewrites the object's POLICY entry.
  static void SetPolicy(const XeraUuid& object, const std::string& profileId, int64_t generation = 1);
  static void RemovePolicy(const XeraUuid& object);
  // A POLICY entry of this node for any UUID, object or not.
  static void PutPolicy(const XeraUuid& uuid, const std::string& profileId, int64_t generation = 1);
};

}  // namespace XeraSystemExTesting
