/*
 * Drives DiskModel against a JSON host description written under the test root, with the state
 * file beside it. The fixture builds a model before a test body runs, and calling Start again
 * throws that model away and reads both files anew, so what a test sees afterwards has come
 * through the state file. The progress callback records each percent and then runs an optional
 * hook, which lets a test call back into the model in the middle of a format. Operations given {}
 * as progress have no task and report nothing, so the hook stays silent for them.
 */
#include "disk_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {
namespace {

using Lib::Xera::XeraCtlException;

// Two cache flash devices, two capacity flash devices, three hard disks and one of each kind of ineligible.
constexpr const char* kHost = R"({"disks": [
  {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.ssd2", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.cf1", "capacityFlash": true, "capacityBytes": 2000000000000},
  {"name": "naa.cf2", "capacityFlash": true, "capacityBytes": 2000000000000},
  {"name": "naa.hdd1", "capacityBytes": 4000000000000},
  {"name": "naa.hdd2", "capacityBytes": 4000000000000},
  {"name": "naa.hdd3", "capacityBytes": 4000000000000},
  {"name": "naa.remote", "capacityBytes": 4000000000000, "local": false},
  {"name": "naa.parted", "capacityBytes": 4000000000000, "partitions": true},
  {"name": "naa.small", "capacityBytes": 1000000},
  {"name": "naa.4k", "capacityBytes": 4000000000000, "sectorSize": 4096}
]})";

class DiskModelTest : public ::testing::Test {
 protected:
  // The description has to be on disk before Start, because the constructor reads it.
  void SetUp() override {
    Testing::WriteFile(DescriptionPath(), kHost);
    Start();
  }

  static std::string DescriptionPath() { return Testing::RootPath() + "/host.json"; }
  static std::string StatePath() { return Testing::RootPath() + "/state/disks.json"; }

  // Also what a restart of the daemon does.
  void Start() {
    // Destroys the old model before the new one reads the files; the assignment below alone would
    // keep both alive during construction. When the constructor throws, model_ stays null until a
    // later Start succeeds.
    model_.reset();
    model_ = std::make_unique<DiskModel>(DescriptionPath(), StatePath(),
                                         [this](const DiskOpProgress& progress, int32_t percent) {
                                           // Recorded before the hook runs, so during the first
                                           // report the hook already sees a size of 1.
                                           reports_.push_back(percent);
                                           if (duringProgress_) {
                                             duringProgress_(progress);
                                           }
                                         });
  }

  // Asks with lost disks included, so it also takes a "xera:" name. A failed expectation does not
  // end the function, hence the default entry instead of front() on an empty vector, which would
  // be undefined.
  XeraDiskEntry Entry(const std::string& name) const {
    const auto entries = model_->QueryDisks({name}, true);
    EXPECT_EQ(entries.size(), 1U) << name;
    return entries.empty() ? XeraDiskEntry{} : entries.front();
  }

  // Declared first, so it is constructed before the model and destroyed after it.
  Testing::TempRoot root_;
  std::unique_ptr<DiskModel> model_;
  // Not cleared by Start: percents pile up over the whole test.
  std::vector<int32_t> reports_;
  std::function<void(const DiskOpProgress&)> duringProgress_;
};

TEST_F(DiskModelTest, ReportsEligibilityFromTheDescription) {
  struct Case {
    const char* name;
    DiskState state;
    IneligibleReason reason;
  };
  const Case cases[] = {
      {"naa.ssd1", DiskState::kEligible, IneligibleReason::kNone},
      {"naa.cf1", DiskState::kEligible, IneligibleReason::kNone},
      {"naa.remote", DiskState::kIneligible, IneligibleReason::kNotLocal},
      {"naa.parted", DiskState::kIneligible, IneligibleReason::kHasPartitions},
      {"naa.small", DiskState::kIneligible, IneligibleReason::kTooSmall},
      {"naa.4k", DiskState::kIneligible, IneligibleReason::kNative4K},
  };
  for (const Case& test : cases) {
    const XeraDiskEntry entry = Entry(test.name);
    EXPECT_EQ(entry.state, test.state) << test.name;
    EXPECT_EQ(entry.reason, test.reason) << test.name;
  }
  // The description gives this disk only capacityFlash, yet it must count as an SSD too.
  EXPECT_TRUE(Entry("naa.cf1").isSsd && Entry("naa.cf1").capacityFlash);
  // An empty name list means all disks, the ineligible ones included: 2 + 2 + 3 + 4 = 11.
  EXPECT_EQ(model_->QueryDisks({}, true).size(), 11U);
  // A name the host does not list gives an empty result, not an exception.
  EXPECT_TRUE(model_->QueryDisks({"naa.none"}, true).empty());
}

TEST_F(DiskModelTest, ClaimingFormatsAGroupThatOutlivesARestart) {
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {"task-1", 1, 0});
  // The cache disk counts as a step, so two capacity disks make three: 100/3 gives 33, 200/3 gives
  // 66, both rounded down, and the last gives 100.
  EXPECT_EQ(reports_, (std::vector<int32_t>{33, 66, 100}));

  Start();
  const auto groups = model_->QueryDiskGroups(false);
  // An ASSERT, since the lines below index groups[0] and must not run on an empty vector.
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].cacheDiskName, "naa.ssd1");
  EXPECT_FALSE(groups[0].allFlash);
  ASSERT_EQ(groups[0].capacityDisks.size(), 2U);
  EXPECT_EQ(groups[0].capacityDisks[1].name, "naa.hdd2");
  const XeraDiskEntry entry = Entry("naa.hdd1");
  EXPECT_EQ(entry.state, DiskState::kInUse);
  EXPECT_EQ(entry.xeraUuid, groups[0].capacityDisks[0].xeraUuid);
  EXPECT_TRUE(XeraUuid::Parse(entry.xeraUuid));

  // Extending the group adds to it; an all-flash group takes only flash.
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd3"}, {});
  EXPECT_EQ(model_->QueryDiskGroups(false)[0].capacityDisks.size(), 3U);
  model_->InitializeDiskGroup("naa.ssd2", {"naa.cf1"}, {});
  EXPECT_TRUE(model_->QueryDiskGroups(false)[1].allFlash);
}

TEST_F(DiskModelTest, RefusesWhatARealHostWould) {
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  // Turns the outcome into a string, so that one comparison covers the exception's type, its
  // message and the disk it blames. The handlers run from the most derived class to the base,
  // because the first that matches wins and an earlier base handler would hide the others.
  const auto refusal = [&](const std::string& cache,
                           const std::vector<std::string>& capacity) -> std::string {
    try {
      model_->InitializeDiskGroup(cache, capacity, {});
    } catch (const Lib::Xera::XeraExceptionRescanError& error) {
      return "rescan " + error.GetDiskName();
    } catch (const Lib::Xera::XeraExceptionHasPartition& error) {
      return "partitions " + error.GetDiskName();
    } catch (const Lib::Xera::XeraExceptionIncompatibleDiskMapping& error) {
      return "incompatible " + error.GetDiskName();
    } catch (const Lib::Xera::XeraStorageException& error) {
      return error.GetMessage() + " " + error.GetDiskName();
    } catch (const XeraCtlException& error) {
      return error.GetMessage();
    }
    return "accepted";
  };
  EXPECT_EQ(refusal("naa.ssd2", {"naa.hdd1"}), "Disk is already in use naa.hdd1");
  // A hard disk could not be a cache disk anyway; the expected text shows that being in use is
  // found first.
  EXPECT_EQ(refusal("naa.hdd1", {"naa.hdd2"}), "Disk is already in use naa.hdd1");
  EXPECT_EQ(refusal("naa.ssd2", {"naa.none"}), "rescan naa.none");
  EXPECT_EQ(refusal("naa.ssd2", {"naa.parted"}), "partitions naa.parted");
  EXPECT_EQ(refusal("naa.ssd2", {"naa.remote"}), "Disk is not eligible: not a local disk naa.remote");
  EXPECT_EQ(refusal("naa.hdd2", {"naa.hdd3"}), "incompatible naa.hdd2");
  // Capacity flash is flash, but it cannot head a group.
  EXPECT_EQ(refusal("naa.cf1", {"naa.cf2"}), "incompatible naa.cf1");
  // The hard disk makes this a hybrid group, so the flash disk is the one blamed.
  EXPECT_EQ(refusal("naa.ssd2", {"naa.hdd2", "naa.cf1"}), "incompatible naa.cf1");
  // The same rule on extending: the group of naa.ssd1 already holds a hard disk.
  EXPECT_EQ(refusal("naa.ssd1", {"naa.cf1"}), "incompatible naa.cf1");
  EXPECT_EQ(refusal("naa.ssd2", {"naa.hdd2", "naa.hdd2"}), "Disk naa.hdd2 is given twice");
  EXPECT_EQ(refusal("naa.ssd2", {}), "No capacity disks given for cache disk naa.ssd2");

  // Nothing that was refused changed the host.
  EXPECT_EQ(model_->QueryDiskGroups(false).size(), 1U);
  EXPECT_EQ(Entry("naa.hdd2").state, DiskState::kEligible);
}

TEST_F(DiskModelTest, QueriesAnswerAndClaimsAreRefusedDuringAFormat) {
  std::vector<DiskState> seen;
  std::string refusal;
  duringProgress_ = [&](const DiskOpProgress&) {
    // Two disks mean two reports; only the first is looked at.
    if (!seen.empty()) {
      return;
    }
    // Runs on the formatting thread itself, so it can return only because the report is made
    // without the model's mutex, which is not recursive.
    seen.push_back(Entry("naa.hdd1").state);
    try {
      model_->InitializeDiskGroup("naa.ssd2", {"naa.hdd1"}, {});
    } catch (const Lib::Xera::XeraStorageException& error) {
      refusal = error.GetMessage();
    }
  };
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {"task", 1, 0});
  // A disk still reads as eligible until the format commits, although claiming it is already
  // refused.
  EXPECT_EQ(seen, std::vector<DiskState>{DiskState::kEligible});
  EXPECT_EQ(refusal, "Disk is already in use");
  EXPECT_EQ(Entry("naa.hdd1").state, DiskState::kInUse);
}

TEST_F(DiskModelTest, AnotherThreadSeesAFormatThatIsUnderWay) {
  std::promise<void> reporting;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  duringProgress_ = [&](const DiskOpProgress&) {
    // Three disks give three reports, but a promise can be set only once; a second set_value would
    // throw.
    if (reports_.size() == 1) {
      reporting.set_value();
      resumed.wait();
    }
  };
  std::thread format([&]() {
    model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {"task", 1, 0});
  });
  // From here on the format is parked inside its first report, with its disks claimed and nothing
  // committed.
  reporting.get_future().wait();
  EXPECT_EQ(Entry("naa.hdd2").state, DiskState::kEligible);
  EXPECT_THROW(model_->InitializeDiskGroup("naa.ssd2", {"naa.hdd2"}, {}), Lib::Xera::XeraStorageException);
  // Shares no disk with the parked format, so it may commit first. It has no task, so it does not
  // touch reports_ from this thread.
  model_->InitializeDiskGroup("naa.ssd2", {"naa.hdd3"}, {});
  // Has to come before the join, or both threads would wait for each other.
  resume.set_value();
  format.join();
  // The parked format commits last and must keep the group that was added meanwhile, not write
  // back a state planned without it.
  EXPECT_EQ(model_->QueryDiskGroups(false).size(), 2U);
  EXPECT_EQ(Entry("naa.hdd2").state, DiskState::kInUse);
}

TEST_F(DiskModelTest, LostDisksUnmountTheirGroupUntilItIsRestamped) {
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {});
  // Kept now, because once the device is lost its group entry has an empty name and only the UUID
  // identifies it.
  const std::string cacheUuid = model_->QueryDiskGroups(false)[0].cacheDiskUuid;
  const std::string full = Testing::ReadFile(DescriptionPath());

  // The cache device goes away while the host is down.
  std::string without = full;
  // Cuts from the start of one entry to the start of the next, which takes the separating comma
  // along and leaves valid JSON.
  without.erase(without.find(R"({"name": "naa.ssd1")"),
                full.find(R"({"name": "naa.ssd2")") - full.find("{\"name\": \"naa.ssd1\""));
  Testing::WriteFile(DescriptionPath(), without);
  Start();
  // With onlyWithCache set, a group whose cache device is lost is left out.
  EXPECT_TRUE(model_->QueryDiskGroups(true).empty());
  const auto groups = model_->QueryDiskGroups(false);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].cacheDiskName, "");
  EXPECT_EQ(groups[0].cacheDiskUuid, cacheUuid);
  EXPECT_TRUE(groups[0].skip);
  const XeraDiskEntry lost = Entry("xera:" + cacheUuid);
  EXPECT_TRUE(lost.absent);
  // The description no longer lists the device, so this can only come from the state file.
  EXPECT_TRUE(lost.isSsd);
  EXPECT_EQ(model_->QueryDisks({}, false).size(), 10U);
  // The hard disk itself is present; it is off because its group is unmounted.
  EXPECT_EQ(Entry("naa.hdd1").reason, IneligibleReason::kDeviceOff);
  EXPECT_THROW(model_->RestampLostDiskGroup(cacheUuid, {}), Lib::Xera::XeraExceptionRescanError);
  EXPECT_FALSE(model_->NeedsAutoMount());

  // It comes back; the group stays unmounted until restamped.
  Testing::WriteFile(DescriptionPath(), full);
  Start();
  EXPECT_EQ(Entry("naa.ssd1").reason, IneligibleReason::kDeviceOff);
  // Completion needs a RestampDisks call first.
  EXPECT_THROW(model_->CompleteRestamp("naa.ssd1", {}, false), Lib::Xera::XeraStorageException);
  // The capacity disks named must belong to the group; naa.hdd3 does not.
  EXPECT_THROW(model_->RestampDisks("naa.ssd1", {"naa.hdd3"}), Lib::Xera::XeraStorageException);
  model_->RestampDisks("naa.ssd1", {"naa.hdd1", "naa.hdd2"});
  model_->CompleteRestamp("naa.ssd1", {"task", 1, 0}, false);
  EXPECT_EQ(Entry("naa.ssd1").state, DiskState::kInUse);
  // The group is whole and mounted again, so there is nothing lost to restamp.
  EXPECT_THROW(model_->RestampLostDiskGroup(cacheUuid, {}), Lib::Xera::XeraStorageException);
}

TEST_F(DiskModelTest, UnmountingAndAutoMounting) {
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  model_->InitializeDiskGroup("naa.ssd2", {"naa.hdd2"}, {});
  // With keepUnmounted false the group remains a candidate for auto-mounting, unlike the evacuated
  // one below.
  model_->UnmountDiskGroup("naa.ssd1", false);
  model_->EvacuateAndUnmountDiskGroup("naa.ssd2", kEvacuateAllData, {});
  EXPECT_THROW(model_->UnmountDiskGroup("naa.ssd1", false), Lib::Xera::XeraStorageException);
  EXPECT_THROW(model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd3"}, {}), Lib::Xera::XeraStorageException);
  EXPECT_THROW(model_->EvacuateAndUnmountDiskGroup("naa.ssd2", "Somewhere", {}), XeraCtlException);

  EXPECT_TRUE(model_->NeedsAutoMount());
  EXPECT_TRUE(model_->AutoMountDiskGroups());
  // The result tells whether anything was mounted, and the first call left nothing to do.
  EXPECT_FALSE(model_->AutoMountDiskGroups());
  EXPECT_EQ(Entry("naa.hdd1").state, DiskState::kInUse);
  // An evacuated group waits for a restamp.
  EXPECT_EQ(Entry("naa.hdd2").reason, IneligibleReason::kDeviceOff);
  // The capacity list may be empty here, unlike when a group is formatted.
  model_->RestampDisks("naa.ssd2", {});
  // leaveUnmounted is true, so the restamp completes and the disks still read as off.
  model_->CompleteRestamp("naa.ssd2", {}, true);
  EXPECT_EQ(Entry("naa.hdd2").reason, IneligibleReason::kDeviceOff);
}

TEST_F(DiskModelTest, Removing) {
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1", "naa.hdd2"}, {});
  model_->InitializeDiskGroup("naa.ssd2", {"naa.hdd3"}, {});
  // A cache disk leaves only with its group.
  EXPECT_THROW(model_->RemoveDisk("naa.ssd1", kNoAction, {}), Lib::Xera::XeraStorageException);
  // The only capacity disk of its group: taking it would leave a cache disk alone.
  EXPECT_THROW(model_->RemoveDisk("naa.hdd3", kNoAction, {}), Lib::Xera::XeraExceptionLastRemainingHDD);
  // Present on the host but in no group, whereas naa.none below is not on the host at all and gets
  // the rescan error.
  EXPECT_THROW(model_->RemoveDisk("naa.cf1", kNoAction, {}), Lib::Xera::XeraStorageException);
  EXPECT_THROW(model_->RemoveDisk("naa.none", kNoAction, {}), Lib::Xera::XeraExceptionRescanError);
  // Auto-claim blocks both kinds of removal, so it is switched off again before the removals that
  // should succeed.
  model_->SetAutoClaim(true);
  EXPECT_THROW(model_->RemoveDisk("naa.hdd1", kNoAction, {}),
               Lib::Xera::XeraExceptionRemoveDiskAutoModeEnabled);
  EXPECT_THROW(model_->RemoveDiskGroup("naa.ssd2", kNoAction, {}),
               Lib::Xera::XeraExceptionRemoveMappingAutoModeEnabled);
  model_->SetAutoClaim(false);

  model_->RemoveDisk("naa.hdd1", kEnsureObjectAccessibility, {"task", 1, 0});
  EXPECT_EQ(Entry("naa.hdd1").state, DiskState::kEligible);
  // The UUID of a cache disk removes the whole group, which frees naa.hdd3 as well.
  model_->RemoveByUuid(Entry("naa.ssd2").xeraUuid, kNoAction);
  EXPECT_EQ(Entry("naa.hdd3").state, DiskState::kEligible);
  model_->RemoveDiskGroup("naa.ssd1", kNoAction, {});
  EXPECT_TRUE(model_->QueryDiskGroups(false).empty());
  EXPECT_THROW(model_->RemoveByUuid(XeraUuid::Random().ToString(), kNoAction), XeraCtlException);

  Start();
  EXPECT_TRUE(model_->QueryDiskGroups(false).empty());
  EXPECT_FALSE(model_->IsAutoClaimEnabled());
}

TEST_F(DiskModelTest, LimitsOfTheHost) {
  std::string disks;
  for (int i = 0; i < 12; ++i) {
    disks += R"({"name": "s)" + std::to_string(i) + R"(", "ssd": true, "capacityBytes": 400000000000},)";
  }
  for (int i = 0; i < 9; ++i) {
    disks += R"({"name": "h)" + std::to_string(i) + R"(", "capacityBytes": 4000000000000},)";
  }
  // Drops the comma after the last entry, which JSON does not allow.
  disks.pop_back();
  Testing::WriteFile(DescriptionPath(), "{\"disks\": [" + disks + "]}");
  Start();
  const std::vector<std::string> eight = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"};
  EXPECT_THROW(model_->InitializeDiskGroup("s0", eight, {}), XeraCtlException);
  // Seven disks, h0 to h6, is the most a group takes; h7 is then refused as an extension too.
  model_->InitializeDiskGroup("s0", {eight.begin(), eight.end() - 1}, {});
  EXPECT_FALSE(model_->QueryDiskGroups(false)[0].skip) << "a full group is not skipped";
  EXPECT_THROW(model_->InitializeDiskGroup("s0", {"h7"}, {}), XeraCtlException);
  // Pairs s1 with s6 up to s4 with s9. Together with s0 that makes five groups, the host's limit,
  // and s10 and s11 stay free for the refused sixth.
  for (int i = 1; i < 5; ++i) {
    model_->InitializeDiskGroup("s" + std::to_string(i), {"s" + std::to_string(i + 5)}, {});
  }
  EXPECT_THROW(model_->InitializeDiskGroup("s10", {"s11"}, {}), XeraCtlException);
  EXPECT_EQ(model_->QueryDiskGroups(false).size(), 5U);
}

// A state that cannot be written changes nothing and leaves no temporary behind.
TEST_F(DiskModelTest, AClaimWhoseStateCannotBeWrittenChangesNothing) {
  // A directory in the place of the state file makes the write fail. It is created after the model
  // has started, so loading does not meet it.
  std::filesystem::create_directories(StatePath());
  try {
    model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
    ADD_FAILURE() << "the claim went through";
  } catch (const XeraCtlException& error) {
    EXPECT_EQ(error.GetMessage(), "Cannot write the disk state " + StatePath() + ": Is a directory");
  }
  EXPECT_TRUE(model_->QueryDiskGroups(false).empty());
  EXPECT_EQ(Entry("naa.hdd1").state, DiskState::kEligible);
  std::filesystem::remove(StatePath());
  // An empty parent directory shows that no temporary file was left.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(StatePath()).parent_path()));
  // Succeeds only if the failed attempt released its claim on both disks.
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  Start();
  EXPECT_EQ(model_->QueryDiskGroups(false).size(), 1U);
}

TEST_F(DiskModelTest, RefusesAMalformedDescriptionOrState) {
  const char* descriptions[] = {
      "not json",
      R"({"disks": {}})",
      R"({"disks": [{"ssd": true}]})",
      R"({"disks": [{"name": "a"}, {"name": "a"}]})",
      R"({"disks": [{"name": "a", "ssd": 1}]})",
      R"({"disks": [{"name": "a", "capacityBytes": -1}]})",
  };
  for (const char* description : descriptions) {
    Testing::WriteFile(DescriptionPath(), description);
    EXPECT_THROW(Start(), XeraCtlException) << description;
  }

  Testing::WriteFile(DescriptionPath(), kHost);
  Start();
  model_->InitializeDiskGroup("naa.ssd1", {"naa.hdd1"}, {});
  std::string state = Testing::ReadFile(StatePath());
  // The searched text is 9 characters long, so this hits the first character of the UUID, and z is
  // not a hex digit.
  state[state.find("\"uuid\": \"") + 9] = 'z';
  Testing::WriteFile(StatePath(), state);
  EXPECT_THROW(Start(), XeraCtlException);
  // The state it could not read is still there.
  EXPECT_EQ(Testing::ReadFile(StatePath()), state);

  Testing::WriteFile(DescriptionPath() + ".none", "");
  // Neither file exists and the report callback is null; construction must still succeed.
  EXPECT_NO_THROW(
      DiskModel(Testing::RootPath() + "/missing.json", Testing::RootPath() + "/other.json", nullptr));
}

}  // namespace
}  // namespace Trunctl::Xera::Model
