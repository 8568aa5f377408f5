#pragma once

// The directory utilities keep their libraries started for the life of the process, so a test program
// runs one simulated directory and cluster for all of its tests: each test writes entries of its own
// (fresh containers and objects) and takes away whatever would disturb the others.

#include <gtest/gtest.h>

#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"

namespace TessrUtilTesting {

// A mirror over disks of two nodes, with its policy, accessible state and component entries.
XeraUuid AddMirroredObject(SimCluster::Cluster& cluster);

class DirectoryTest : public testing::Test {
 protected:
  static SimTessr::TestDirectory& Directory();
  static SimCluster::Cluster& Cluster();

  // A fresh object with the cluster's entries, accessible until told otherwise.
  static XeraUuid AddObject();
  // Rewrites the object's CONFIG_STATUS with this state (3 is accessible).
  static void SetState(const XeraUuid& object, uint32_t state);

  Testing::LogCapture log_;
};

}  // namespace TessrUtilTesting
