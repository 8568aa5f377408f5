// The syncing objects query against the simulated directory: selection, paging, totals, the components
// it reports and its faults.

#include "syncing_objects_query.h"

#include "base/scope_guard.h"
#include "ex_fixture.h"
#include "kiv/base_types.h"
#include "xeraplend/uuid_text.h"

namespace XeraSystemExTesting {
namespace {

using Kiv::Xera::Host::XeraComponentSyncState;
using Kiv::Xera::Host::XeraSyncingObjectQueryResult;
using Lindrel::Optional;

class SyncingObjectsQueryTest : public ExTest {
 protected:
  void TearDown() override {
    for (const XeraUuid& object : added_) {
      Cluster().RemoveObject(object);
    }
  }

  XeraUuid Syncing(const SyncSpec& first, const SyncSpec& second = {}) {
    return added_.emplace_back(AddSyncingObject(Cluster(), first, second));
  }

  static Lindrel::Ref<XeraSyncingObjectQueryResult> Query(std::vector<std::string> uuids,
                                                          Optional<int32_t> start, Optional<int32_t> limit,
                                                          Optional<bool> summary) {
    const auto list = Lindrel::MakeRef<Quelo::Array<std::string>>(std::move(uuids));
    return Plendsvc::QuerySyncingObjects(list.Get(), start, limit, summary);
  }
  static std::vector<std::string> Listed(const XeraSyncingObjectQueryResult& result) {
    std::vector<std::string> uuids;
    for (size_t i = 0; result.objects != nullptr && i < result.objects->GetSize(); ++i) {
      uuids.push_back((*result.objects)[i]->uuid);
    }
    return uuids;
  }
  // "InvalidArgument <property>", "SystemError <reason>" or "ok".
  static std::string Outcome(const std::function<void()>& query) {
    try {
      query();
      return "ok";
    } catch (const Quelo::Fault::InvalidArgument::Exception& failure) {
      return "InvalidArgument " + failure.GetFault()->invalidProperty.value_or("");
    } catch (const Quelo::Fault::SystemError::Exception& failure) {
      return "SystemError " + failure.GetFault()->reason;
    }
  }

  std::vector<XeraUuid> added_;
};

TEST_F(SyncingObjectsQueryTest, RefusesBadPagesAndMalformedUuidsBeforeReadingAnything) {
  const struct {
    Optional<int32_t> start, limit;
    Optional<bool> summary;
    std::vector<std::string> uuids;
    std::string outcome;
  } cases[] = {
      {-1, {}, {}, {}, "InvalidArgument start"},
      {{}, 201, {}, {}, "InvalidArgument limit"},
      {{}, -1, {}, {}, "InvalidArgument limit"},
      {{}, 0, false, {}, "InvalidArgument limit"},
      {{}, 200, false, {}, "ok"},
      {{}, {}, {}, {"not-a-uuid"}, "InvalidArgument uuid: not-a-uuid"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(Outcome([&] { Query(each.uuids, each.start, each.limit, each.summary); }), each.outcome);
  }
}

TEST_F(SyncingObjectsQueryTest, ReportsTheComponentsThatStillCopyWithTheirDisksHostsAndReasons) {
  const XeraUuid object =
      Syncing({.state = 6, .bytesToSync = 500, .recoveryEta = 40, .flags = 0x10000 | 0x80000},
              {.state = 6, .bytesToSync = 0, .recoveryEta = 90});
  const XeraUuid reconfiguring = Syncing({.state = 10, .bytesToSync = 70, .flags = 0x2000000},
                                         {.state = 5, .bytesToSync = 1000, .recoveryEta = 900});
  const XeraUuid settled = Syncing({.state = 5}, {.state = 5});
  const XeraUuid absent = Cluster().NewUuid();

  const auto result =
      Query({object.ToString(), absent.ToString(), settled.ToString(), reconfiguring.ToString()}, {}, {}, {});
  EXPECT_EQ(Listed(*result), (std::vector<std::string>{object.ToString(), reconfiguring.ToString()}));
  EXPECT_EQ(result->totalObjectsToSync, 2);
  EXPECT_EQ(result->totalBytesToSync, 570);
  EXPECT_EQ(result->totalRecoveryETA, 40);

  const std::vector<const SimCluster::Layout*> leaves = SimCluster::Leaves(*Cluster().FindObject(object));
  const auto& components = *(*result->objects)[0]->components;
  ASSERT_EQ(components.GetSize(), 1u);
  const XeraComponentSyncState& component = *components[0];
  EXPECT_EQ(component.uuid, leaves[0]->uuid.ToString());
  EXPECT_EQ(component.diskUuid, leaves[0]->disk.ToString());
  EXPECT_EQ(component.hostUuid, Cluster().FindDisk(leaves[0]->disk)->node.ToString());
  EXPECT_EQ(component.bytesToSync, 500);
  EXPECT_EQ(component.recoveryETA, 40);
  ASSERT_NE(component.reasons, nullptr);
  EXPECT_EQ(component.reasons->GetValues(), (std::vector<std::string>{"repair", "repair"}));

  const XeraComponentSyncState& unexplained = *(*(*result->objects)[1]->components)[0];
  EXPECT_EQ(unexplained.reasons, nullptr);
  EXPECT_FALSE(unexplained.recoveryETA);
  EXPECT_TRUE(log_.Contains("FIXME: Component flags(33554432) are not handled properly!"));
}

TEST_F(SyncingObjectsQueryTest, PagesThroughAllObjectsAndCountsThoseBeforeThePage) {
  for (int i = 0; i < 5; ++i) {
    Syncing({.state = 6, .bytesToSync = 100, .recoveryEta = static_cast<uint32_t>(10 * i)});
  }
  const auto all = Query({}, {}, {}, {});
  const std::vector<std::string> order = Listed(*all);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(all->totalObjectsToSync, 5);
  EXPECT_EQ(all->totalBytesToSync, 500);
  EXPECT_EQ(all->totalRecoveryETA, 40);

  const std::vector<std::string> middle(order.begin() + 2, order.begin() + 4);
  const auto page = Query({}, 2, 2, false);
  EXPECT_EQ(Listed(*page), middle);
  EXPECT_FALSE(page->totalObjectsToSync);
  const auto counted = Query({}, 2, 2, true);
  EXPECT_EQ(Listed(*counted), middle);
  EXPECT_EQ(counted->totalObjectsToSync, 5);
  const auto totals = Query({}, {}, 0, true);
  EXPECT_EQ(totals->objects, nullptr);
  EXPECT_EQ(totals->totalBytesToSync, 500);
  // The list is paged the same way.
  EXPECT_EQ(Listed(*Query(order, 2, 2, false)), middle);
}

TEST_F(SyncingObjectsQueryTest, AComponentOnADiskWithoutItsEntryFailsTheQuery) {
  // A three-way mirror stays accessible without the component whose disk is unknown.
  SimCluster::ObjectSpec spec;
  for (const SimCluster::NodeSpec& node : Cluster().Nodes()) {
    for (const SimCluster::DiskSpec& disk : Cluster().Disks()) {
      if (disk.node == node.uuid) {
        spec.layout.children.push_back(SimCluster::Component(disk.uuid, SimCluster::kGiB));
        break;
      }
    }
  }
  spec.layout = SimCluster::Raid1(spec.layout.children);
  const XeraUuid object = added_.emplace_back(Cluster().AddObject(spec));
  const XeraUuid lost = Cluster().NewUuid();
  RewriteLeaves(Cluster(), object, [&](size_t index, XeraZobConfigNode& leaf) {
    if (index == 0) {
      leaf.component.diskUuid = lost;
      leaf.component.policy.componentState = 6;
      leaf.component.policy.bytesToSync = 1;
      leaf.component.policy.bytesToSyncPresent = 1;
    }
  });
  EXPECT_EQ(Outcome([&] { Query({object.ToString()}, {}, {}, {}); }),
            "SystemError Failed to query object: " + object.ToString() + ", status: Failure");
  EXPECT_EQ(Outcome([&] { Query({}, {}, {}, {}); }), "SystemError Failed to query syncing objects: Failure");
  EXPECT_TRUE(log_.Contains(
      "Unexpected exception in QuerySyncingXeraObject: Failed to get disk owner, DiskId: " + lost.ToString() +
      ", Status: "));
}

}  // namespace
}  // namespace XeraSystemExTesting
