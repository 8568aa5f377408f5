// The extended system object: the policy methods over the cache, the ZOB statistics and the methods that
// are served elsewhere.

#include "xeraplend/xera_system_ex.h"

#include <algorithm>
#include <set>

#include "ex_fixture.h"
#include "kiv/base_types.h"

namespace XeraSystemExTesting {
namespace {

using Kiv::Xera::Host::XeraAssociatedObjectsResult;
using Kiv::Xera::Host::XeraObjectProfileInfo;

class XeraSystemExTest : public ExTest {
 protected:
  void TearDown() override { cache_->XeraObjProfCacheCleanup(); }

  Lindrel::Ref<XeraAssociatedObjectsResult> Page(const std::string& profile, Lindrel::Optional<int32_t> start,
                                                 Lindrel::Optional<int32_t> limit,
                                                 Lindrel::Optional<int32_t> generation = {}) {
    Lindrel::Ref<XeraAssociatedObjectsResult> result;
    ex_->GetAssociatedObjects(profile, generation, start, limit, result);
    return result;
  }

  const Lindrel::Ref<Plendsvc::XeraObjProfCache> cache_ = Lindrel::MakeRef<Plendsvc::XeraObjProfCache>();
  const Lindrel::Ref<Plendsvc::XeraSystemExImpl> ex_ =
      Lindrel::MakeRef<Plendsvc::XeraSystemExImpl>("xeraSystemEx", cache_);
};

TEST_F(XeraSystemExTest, GivesCopiesOfTheCachedProfilesAndPlaceholdersForOtherObjects) {
  const std::string profile = NewProfileId();
  const XeraUuid object = AddPolicyObject(profile, 3);
  const std::string unknown = Cluster().NewUuid().ToString();
  Lindrel::Ref<Quelo::DataArray<XeraObjectProfileInfo>> result;
  ex_->GetAssociatedRotkProfile(Lindrel::MakeRef<Quelo::Array<std::string>>().Get(), result);
  EXPECT_EQ(result, nullptr);
  EXPECT_TRUE(log_.Contains("_cache is empty"));

  const auto uuids = Lindrel::MakeRef<Quelo::Array<std::string>>(std::vector{unknown, object.ToString()});
  ex_->GetAssociatedRotkProfile(uuids.Get(), result);
  ASSERT_EQ(result->GetSize(), 2u);
  EXPECT_EQ((*result)[0]->xeraObjectUuid, unknown);
  EXPECT_EQ((*result)[0]->rotkProfileId, "");
  EXPECT_EQ((*result)[0]->rotkProfileGenerationNum, -1);
  EXPECT_EQ((*result)[1]->rotkProfileId, profile);
  EXPECT_EQ((*result)[1]->rotkProfileGenerationNum, 3);
  // What the caller holds does not change under it.
  SetPolicy(object, profile, 4);
  ASSERT_TRUE(
      Testing::Eventually([&] { return cache_->FindObjects({object.ToString()})[0]->generation == 4; }));
  EXPECT_EQ((*result)[1]->rotkProfileGenerationNum, 3);
}

TEST_F(XeraSystemExTest, PagingReturnsEveryObjectOnceEvenWhenOneMovesInMeanwhile) {
  const std::string profile = NewProfileId();
  const std::string other = NewProfileId();
  // Cached before the others, so it has the lowest sequence number of them.
  const XeraUuid early = AddPolicyObject(other, 1);
  Page(profile, {}, {});
  std::set<std::string> expected = {early.ToString()};
  for (int i = 0; i < 5; ++i) {
    const XeraUuid object = AddPolicyObject(profile, i % 2);
    expected.insert(object.ToString());
    ASSERT_TRUE(Testing::Eventually([&] { return cache_->FindObjects({object.ToString()})[0].has_value(); }));
  }
  SetPolicy(early, profile, 1);
  ASSERT_TRUE(
      Testing::Eventually([&] { return cache_->FindObjects({early.ToString()})[0]->profileId == profile; }));

  std::multiset<std::string> seen;
  int32_t start = 0;
  for (int pages = 0; start != -1 && pages < 10; ++pages) {
    const auto page = Page(profile, start, 2);
    EXPECT_EQ(page->limit, 2);
    for (size_t i = 0; i < page->data->GetSize(); ++i) {
      const auto* element = (*page->data)[i];
      EXPECT_EQ(element->rotkProfileId, profile);
      for (const std::string& uuid :
           element->xeraObjects != nullptr ? element->xeraObjects->GetValues() : std::vector<std::string>{}) {
        seen.insert(uuid);
      }
    }
    start = page->offset;
  }
  EXPECT_EQ(start, -1);
  EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end()));

  // A page from before the first sequence number starts at the first.
  const auto fromBefore = Page(profile, -5, 2);
  EXPECT_EQ((*fromBefore->data)[0]->xeraObjects->GetValues()[0], early.ToString());
  EXPECT_EQ(fromBefore->offset,
            static_cast<int32_t>(cache_->FindProfileItems(profile, std::nullopt, 0, 2)[1].sequence) + 1);

  // One generation only, grouped in one element.
  const auto ones = Page(profile, {}, {}, 1);
  ASSERT_EQ(ones->data->GetSize(), 1u);
  EXPECT_EQ((*ones->data)[0]->xeraObjects->GetSize(), 3u);
  EXPECT_EQ(ones->offset, -1);
}

TEST_F(XeraSystemExTest, AnUnknownProfileOrAnEmptyPageGivesOneElementWithoutObjects) {
  const std::string profile = NewProfileId();
  AddPolicyObject(profile, 1);
  const struct {
    std::string profile;
    Lindrel::Optional<int32_t> start, limit, generation;
    int32_t expectedGeneration, offset;
  } cases[] = {
      {"no-such-profile", {}, {}, {}, -1, -1},
      {"no-such-profile", {}, {}, 5, 5, -1},
      {profile, 7, 0, {}, -1, 8},  // nothing taken is not below a limit of 0
      {profile, {}, {}, 2, 2, -1},
  };
  for (const auto& each : cases) {
    const auto page = Page(each.profile, each.start, each.limit, each.generation);
    ASSERT_EQ(page->data->GetSize(), 1u);
    EXPECT_EQ((*page->data)[0]->rotkProfileId, each.profile);
    EXPECT_EQ((*page->data)[0]->rotkProfileGenerationNum, each.expectedGeneration);
    EXPECT_EQ((*page->data)[0]->xeraObjects, nullptr);
    EXPECT_EQ(page->offset, each.offset);
  }
}

TEST_F(XeraSystemExTest, ListsThisNodesObjectsAndTheirCountersByName) {
  const XeraUuid object = AddObject();
  Lindrel::Ref<Quelo::Array<std::string>> objects;
  ex_->GetZobObjects(objects);
  const std::vector<std::string>& listed = objects->GetValues();
  EXPECT_NE(std::find(listed.begin(), listed.end(), object.ToString()), listed.end());

  Testing::WriteFile("/var/run/drumel/xeralib/zob/" + object.ToString(), "readCount 12\nnumOIOSum 3\n");
  Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>> pairs;
  ex_->GetZobObjectStats(object.ToString(), pairs);
  ASSERT_EQ(pairs->GetSize(), 26u);
  std::vector<std::string> names;
  for (size_t i = 0; i < pairs->GetSize(); ++i) {
    names.push_back((*pairs)[i]->key);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "ioCount");
  EXPECT_EQ((*pairs)[1]->key + "=" + (*pairs)[1]->value, "numOIOSum=3");
  EXPECT_EQ((*pairs)[10]->key + "=" + (*pairs)[10]->value, "readCount=12");

  ex_->GetZobClientRoleStats(pairs);
  ASSERT_EQ(pairs->GetSize(), 26u);
  for (size_t i = 0; i < pairs->GetSize(); ++i) {
    EXPECT_EQ((*pairs)[i]->value, "0");
  }
  try {
    ex_->GetZobObjectStats(Cluster().NewUuid().ToString(), pairs);
    ADD_FAILURE() << "an unknown object has counters";
  } catch (const Quelo::Fault::SystemError::Exception& failure) {
    EXPECT_NE(failure.GetFault()->reason.find("Unknown ZOB object"), std::string::npos);
  }
}

TEST_F(XeraSystemExTest, TheMethodsServedElsewhereAreNotImplementedHere) {
  Lindrel::Ref<Quelo::MoRef> task;
  Lindrel::Ref<Quelo::Array<std::string>> strings;
  Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>> pairs;
  const std::function<void()> calls[] = {
      [&] { ex_->UnmountDiskMappingEx(nullptr, nullptr, {}, task); },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::XeraAwsCredentials> r;
        ex_->QueryXeraAwsCredentials(r);
      },
      [&] { ex_->RefreshXeraSystem(); },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>> r;
        ex_->UpdateVmMetadata(nullptr, 0, r);
      },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::LmqStats> r;
        ex_->QueryHostLmqStats(nullptr, nullptr, r);
      },
      [&] { ex_->VmMonitorUnwatchObjects(nullptr); },
      [&] { ex_->XeraExitMaintenanceMode({}, task); },
      [&] { ex_->GetLocalAffinityVmList({}, strings); },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::XeraWhatIfEvacResult> r;
        ex_->QueryWhatIfEvacuationResult("", r);
      },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>> r;
        ex_->ClearVmMetadata(0, r);
      },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Quelo::KeyAnyValue>> r;
        ex_->GetXeraNics({}, r);
      },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::RuntimeStats> r;
        ex_->GetRuntimeStats(nullptr, r);
      },
      [&] { ex_->VmMonitorWatchObjects(nullptr); },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>> r;
        ex_->QueryVmsAccessibility(nullptr, r);
      },
      [&] { ex_->XeraEnterMaintenanceMode(nullptr, {}, task); },
      [&] { ex_->GetTopLevelDirectories({}, pairs); },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo> r;
        ex_->GetXeraRuntimeInfo(r);
      },
      [&] {
        Lindrel::Ref<Kiv::Xera::Host::AboutInfoEx> r;
        ex_->GetAboutInfoEx(r);
      },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>> r;
        ex_->QueryVmMetadata(nullptr, {}, r);
      },
      [&] { ex_->RefreshXeraNuknics({}); },
      [&] {
        Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>> r;
        ex_->QueryObjectsAccessibility(nullptr, r);
      },
  };
  for (const auto& call : calls) {
    EXPECT_THROW(call(), Quelo::Fault::NotImplemented::Exception);
  }
  EXPECT_EQ(ex_->_GetRef()->GetValue(), "xeraSystemEx");
  EXPECT_EQ(ex_->_GetRef()->GetTypeName(), "XeraSystemEx");
}

}  // namespace
}  // namespace XeraSystemExTesting
