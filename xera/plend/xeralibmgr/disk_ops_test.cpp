// The disk cache, the disk query and the initialisation of mappings, over the host's storage-control
// library and a host agent that reports the same disks.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "plendtesting/local_agent.h"
#include "quelo/soap.h"
#include "testing/support.h"
#include "xeralib/fault_points.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {
namespace {

using Kiv::Xera::Host::DiskMapping;
using Kiv::Xera::Host::DiskMapResult;
using Kiv::Xera::Host::DiskResult;
using Lindrel::Ref;
using Trunctl::Xera::DiskState;

// Besides plain flash and magnetic disks, the list holds disks that fail for one reason apiece:
// USB, non-local, partitioned, too small or 4K sectors. There are two 4K disks so that two
// mappings of one request can fail for that same reason without sharing a disk. Tests compare
// result counts with this list through disks_, so a disk added here changes what a query without
// names must return.
constexpr const char kHost[] = R"({"disks": [
  {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.ssd2", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.ssd3", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.hdd1", "capacityBytes": 4000000000000},
  {"name": "naa.hdd2", "capacityBytes": 4000000000000},
  {"name": "naa.hdd3", "capacityBytes": 4000000000000},
  {"name": "naa.hdd4", "capacityBytes": 4000000000000},
  {"name": "naa.cf1", "ssd": true, "capacityFlash": true, "capacityBytes": 1000000000000},
  {"name": "naa.usb1", "usb": true, "capacityBytes": 64000000000},
  {"name": "naa.remote1", "local": false, "capacityBytes": 4000000000000},
  {"name": "naa.part1", "partitions": true, "capacityBytes": 4000000000000},
  {"name": "naa.small1", "capacityBytes": 1000000000},
  {"name": "naa.k4n1", "sectorSize": 4096, "capacityBytes": 4000000000000},
  {"name": "naa.k4n2", "sectorSize": 4096, "capacityBytes": 4000000000000}]})";

// Runs the bridge against a real library object and a local agent that both see one host
// description. Requests and answers travel as SOAP text, while StateOf asks the library directly,
// so a test can tell what the bridge reports from what the library holds.
class DiskOpsTest : public ::testing::Test {
 protected:
  // A null state writes no disks.json. Both files are written before the library object is
  // created, so a derived fixture has to hand its texts to this constructor; writing them in its
  // own body would come after the library and the bridge are set up.
  explicit DiskOpsTest(const char* host = kHost, const char* state = nullptr) {
    Testing::WriteFile("/etc/drumel/host.json", host);
    if (state != nullptr) {
      Testing::WriteFile("/etc/drumel/xeralib/disks.json", state);
    }
    library_ = std::make_shared<Trunctl::Xera::XeraInfo2>();
    logger_ = Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraPluginMgr");
    // The bridge gets the address of library_, not a copy of the pointer. library_ is declared
    // before bridge_, so on destruction the fixture drops its reference to the bridge first.
    bridge_ = Lindrel::MakeRef<XeraManagerImpl>(logger_, &library_);
    // The hook is a static of the library and captures this. An operation started with std::async
    // calls it on another thread, hence the lock. An entry reads "task total index percent":
    // "task-1 3 0 33" is task-1 with three mappings, the first of them at 33 percent.
    Trunctl::Xera::XeraInfo::diskOpProgFun = [this](const std::string& task, int32_t total, int32_t index,
                                                    int32_t percent) {
      const std::lock_guard lock(mutex_);
      progress_.push_back(task + " " + std::to_string(total) + " " + std::to_string(index) + " " +
                          std::to_string(percent));
    };
    // The agent's own records are kept by canonical name, so that mappings are built from the same
    // disks a caller would have been shown.
    Ref<DiskArray> disks;
    GetDisksFromPlend(disks);
    for (size_t i = 0; i < disks->GetSize(); ++i) {
      disks_[*disks->Get(i)->canonicalName] = disks->Get(i);
    }
  }
  // The hook, the injected faults and the clock belong to the process, not to the fixture. A hook
  // left in place would point at a destroyed object, and a frozen clock or an armed fault would
  // carry over into the next test.
  ~DiskOpsTest() override {
    Trunctl::Xera::XeraInfo::diskOpProgFun = nullptr;
    Platform::Faults::Reset();
    Platform::Clock::Resume();
  }

  // The first name goes into the ssd field whatever kind of disk it is; tests use this to offer a
  // magnetic disk as cache.
  Ref<DiskMapping> Mapping(const std::string& cache, const std::vector<std::string>& capacity) {
    Ref<DiskMapping> mapping = Lindrel::MakeRef<DiskMapping>();
    mapping->ssd = Disk(cache);
    for (const std::string& name : capacity) {
      mapping->GetNonSsd()->Append(Disk(name));
    }
    return mapping;
  }
  // A name the agent does not list becomes an absent disk that carries the UUID taken from the
  // name. "xera:52a1f9a0-..." thus stands for a lost disk in a mapping; a mistyped name in a test
  // ends up here too instead of failing at once.
  Ref<Kiv::Host::ScsiDisk> Disk(const std::string& name) {
    const auto found = disks_.find(name);
    return found != disks_.end() ? found->second : MakeAbsentDisk(XeraUuidFromName(name), true);
  }

  // Both members can be set together: a request in which one mapping fails returns its results and
  // a fault.
  struct Outcome {
    Ref<DiskMapResultArray> results;  // null for an empty result text
    Ref<Quelo::MethodFault> fault;
  };
  // Mappings are serialized first, so the bridge works on its own decoded copies and the caller's
  // objects can be used again for a retry. An exception from the bridge passes through to the
  // test.
  Outcome Initialize(const std::vector<Ref<DiskMapping>>& mappings, const std::string& task = "task-1") {
    std::vector<std::string> texts;
    for (const Ref<DiskMapping>& mapping : mappings) {
      texts.push_back(SerializeSoapText(*mapping));
    }
    std::string faultText;
    std::string resultText;
    bridge_->InitializeDisks(texts, task, faultText, resultText);
    return Decode(resultText, faultText);
  }
  // An empty text means that nothing was returned and leaves the member null, which differs from a
  // text holding an empty array.
  static Outcome Decode(const std::string& resultText, const std::string& faultText) {
    Outcome outcome;
    if (!resultText.empty()) {
      outcome.results =
          Lindrel::NarrowToType<DiskMapResultArray>(Quelo::DeserializeObjectFromSoap(resultText));
    }
    if (!faultText.empty()) {
      outcome.fault = Lindrel::NarrowToType<Quelo::MethodFault>(Quelo::DeserializeObjectFromSoap(faultText));
    }
    return outcome;
  }

  // No names means all disks, and the null array makes the bridge fetch the agent's records
  // itself. Null comes back for an empty result text. A fault text fails the test here, so callers
  // look at the result alone.
  Ref<DiskResultArray> Query(const std::vector<std::string>& names = {}) {
    std::string faultText;
    std::string resultText;
    bridge_->QueryDisksForXera(names, nullptr, faultText, resultText);
    EXPECT_EQ(faultText, "");
    if (resultText.empty()) {
      return nullptr;
    }
    return Lindrel::NarrowToType<DiskResultArray>(Quelo::DeserializeObjectFromSoap(resultText));
  }
  // Goes past the bridge and its cache, so it shows the true state even where the cache is out of
  // date. at(0) throws if the library returns no entry for the name.
  DiskState StateOf(const std::string& name) { return library_->QueryDisks({name}, false).at(0).state; }
  // Returns a copy taken under the lock, because an operation on another thread may still be
  // adding entries.
  std::vector<std::string> Progress() {
    const std::lock_guard lock(mutex_);
    return progress_;
  }

  PlendTesting::LocalAgent agent_;
  Testing::LogCapture log_;
  std::shared_ptr<Trunctl::Xera::XeraInfo> library_;
  Ref<Lindrel::Service::Logger> logger_;
  Ref<XeraManagerImpl> bridge_;
  std::map<std::string, Ref<Kiv::Host::ScsiDisk>> disks_;
  // Guards progress_.
  std::mutex mutex_;
  std::vector<std::string> progress_;
};

// Gives the type of the object itself, not of the pointer's declared type, and "none" for null, so
// that an expected absence of a fault can stand in the same table as the fault names.
std::string TypeName(const Quelo::Any* value) {
  return value != nullptr ? value->_GetType()->GetName() : "none";
}

// The map holds plain pointers into the array, which has to outlive it; a temporary array is good
// only within one expression, as in ByName(Query(...)).at(...)->state. A null array gives an empty
// map, so at() then throws instead of reading through null.
std::map<std::string, const DiskResult*> ByName(const DiskResultArray* results) {
  std::map<std::string, const DiskResult*> named;
  for (size_t i = 0; results != nullptr && i < results->GetSize(); ++i) {
    named[*results->Get(i)->disk->canonicalName] = results->Get(i);
  }
  return named;
}

// An empty array travels as no array.
size_t Size(const Quelo::ArrayBase* array) { return array != nullptr ? array->GetSize() : 0; }

// A null fault and a fault without messages both give an empty list. Order and repeats are kept,
// which the test of merged messages depends on.
std::vector<std::string> MessageKeys(const Quelo::MethodFault* fault) {
  std::vector<std::string> keys;
  for (size_t i = 0; fault != nullptr && fault->faultMessage != nullptr && i < fault->faultMessage->GetSize();
       ++i) {
    keys.push_back(fault->faultMessage->Get(i)->key);
  }
  return keys;
}

// The disk query

TEST_F(DiskOpsTest, TheQueryReportsEachDiskWithItsStateAndWhyItCannotBeUsed) {
  // Formatting one group first gives the query two disks in use beside the eligible and ineligible
  // ones.
  ASSERT_EQ(Initialize({Mapping("naa.ssd1", {"naa.hdd1"})}).fault, nullptr);
  const Ref<DiskResultArray> results = Query();
  ASSERT_NE(results, nullptr);
  // Ineligible disks are counted as well: the query leaves out no disk that the agent lists.
  EXPECT_EQ(results->GetSize(), disks_.size());
  const auto named = ByName(results);
  struct Expected {
    const char* state;
    const char* error;
  };
  // An ineligible disk still has a result, with the reason as its error. A 4K disk gets the
  // general XeraFault, so its reason can be read only from the message key checked further down.
  const std::map<std::string, Expected> expected = {
      {"naa.ssd1", {DiskResult::STATE_INUSE, "none"}},
      {"naa.hdd1", {DiskResult::STATE_INUSE, "none"}},
      {"naa.hdd2", {DiskResult::STATE_ELIGIBLE, "none"}},
      {"naa.usb1", {DiskResult::STATE_INELIGIBLE, "kiv.fault.DiskIsUSB"}},
      {"naa.remote1", {DiskResult::STATE_INELIGIBLE, "kiv.fault.DiskIsNonLocal"}},
      {"naa.part1", {DiskResult::STATE_INELIGIBLE, "kiv.fault.DiskHasPartitions"}},
      {"naa.small1", {DiskResult::STATE_INELIGIBLE, "kiv.fault.DiskTooSmall"}},
      {"naa.k4n1", {DiskResult::STATE_INELIGIBLE, "kiv.fault.XeraFault"}},
  };
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    const DiskResult* result = named.at(name);
    EXPECT_EQ(result->state, want.state);
    EXPECT_EQ(TypeName(result->error), want.error);
    // Not every error names a device; a null error or one of another type fails the cast and is
    // passed over.
    if (auto* disk = dynamic_cast<Kiv::Fault::XeraDiskFault*>(result->error.Get())) {
      EXPECT_EQ(disk->device, name);
    }
    // Only a disk in use carries what the storage cluster wrote on it.
    const bool inUse = want.state == std::string(DiskResult::STATE_INUSE);
    // Fatal, because the lines below read through xeraDiskInfo.
    ASSERT_EQ(result->disk->xeraDiskInfo != nullptr, inUse);
    if (inUse) {
      EXPECT_EQ(result->disk->xeraDiskInfo->xeraUuid, *result->xeraUuid);
      EXPECT_GT(result->disk->xeraDiskInfo->formatVersion, 0);
    }
  }
  EXPECT_EQ(MessageKeys(named.at("naa.k4n1")->error),
            std::vector<std::string>{"kiv.hosts.xeraDiskOperation.diskIs4K"});

  // Capacity flash is flash to this query alone.
  EXPECT_EQ(named.at("naa.cf1")->disk->ssd, true);
  Ref<DiskResultArray> others;
  // With false as the last argument, the same disk is marshalled with ssd false, although the
  // query above gave true.
  MarshalTrunctlDiskResults(*logger_, nullptr, library_->QueryDisks({"naa.cf1"}, true), others, false);
  EXPECT_EQ(others->Get(0)->disk->ssd, false);

  // Named disks come in the library's order, not the caller's; an unknown name gives nothing.
  const Ref<DiskResultArray> two = Query({"naa.usb1", "naa.unknown", "naa.hdd2"});
  ASSERT_EQ(two->GetSize(), 2U);
  EXPECT_EQ(*two->Get(0)->disk->canonicalName, "naa.hdd2");
  EXPECT_EQ(*two->Get(1)->disk->canonicalName, "naa.usb1");
}

TEST_F(DiskOpsTest, AValidCacheAnswersWithoutTheLibraryAndARefreshFailureIsTriedAgain) {
  // The cache messages checked below need the finer log level. The fixture's destructor does not
  // put it back, so the test does so at its end.
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
  Platform::Faults::Fail("xeralib.QueryDisks");
  // A failed refresh gives an empty array without a fault, not a null result.
  const Ref<DiskResultArray> none = Query();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetSize(), 0U);
  EXPECT_TRUE(log_.Contains("Failed to refresh XERA disk cache Injected failure of xeralib.QueryDisks"));

  // The failure has not marked the cache valid, so this query goes to the library again and fills
  // it.
  EXPECT_EQ(Query()->GetSize(), disks_.size());
  // The prefix counts calls to any library function, so the equal count two queries later rules
  // out other calls than QueryDisks too.
  const uint64_t calls = Platform::Faults::Calls("xeralib.");
  EXPECT_EQ(Query({"naa.hdd1"})->GetSize(), 1U);
  EXPECT_EQ(Query()->GetSize(), disks_.size());
  EXPECT_EQ(Platform::Faults::Calls("xeralib."), calls);
  // Two, not three: the query that filled the cache did not find it valid.
  EXPECT_EQ(log_.Count("Disk cache is valid, no need to refresh."), 2U);

  bridge_->RefreshDiskCache(true);
  EXPECT_TRUE(log_.Contains("Request to force refreshing disk cache."));
  // Three calls so far: the failed refresh, the one that filled the cache and the forced one,
  // which went to the library although the cache was valid.
  EXPECT_EQ(Platform::Faults::Calls("xeralib.QueryDisks"), 3U);
  // Invalidating and the query after it add one call between them, which takes the count from
  // three to four.
  bridge_->InvalidateDiskCache();
  Query();
  EXPECT_EQ(Platform::Faults::Calls("xeralib.QueryDisks"), 4U);
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo);
}

TEST_F(DiskOpsTest, WithoutTheAgentsDisksTheQueryAnswersNothing) {
  Platform::Faults::Fail("plend.");
  std::string faultText;
  std::string resultText;
  bridge_->QueryDisksForXera({}, nullptr, faultText, resultText);
  // Both texts stay empty: when the agent's disks cannot be listed, the reason goes to the log and
  // the caller gets neither a result nor a fault. A failed library refresh, by contrast, still
  // returns an empty array.
  EXPECT_EQ(resultText, "");
  EXPECT_EQ(faultText, "");
  EXPECT_TRUE(log_.Contains("[GetDisksFromPlend] Failed to get storage device info"));
  EXPECT_TRUE(log_.Contains("Cannot marshal DiskResult due to"));

  // The caller's own array is used as given, an empty one included.
  const Ref<DiskArray> empty = Lindrel::MakeRef<DiskArray>();
  bridge_->QueryDisksForXera({}, empty, faultText, resultText);
  EXPECT_EQ(Lindrel::NarrowToType<DiskResultArray>(Quelo::DeserializeObjectFromSoap(resultText))->GetSize(),
            0U);
}

// The entries are built by hand, so neither the library nor the agent takes part and the
// marshalling is tested alone.
TEST(DiskResultTest, LostAndOffDisksHaveTheirRecords) {
  Trunctl::Xera::XeraDiskEntry lost;
  lost.name = "xera:52a1f9a0-1b2c-4d5e-8f90-0123456789ab";
  lost.xeraUuid = "52a1f9a0-1b2c-4d5e-8f90-0123456789ab";
  lost.absent = true;
  lost.isSsd = true;
  lost.state = DiskState::kInUse;
  // There is no agent record to copy for a lost disk. The bridge builds one from the UUID, which
  // supplies the canonical name, the display name and the uuid field, and gives it the error
  // state.
  const Ref<DiskResult> result = MarshalTrunctlDiskResult(lost, nullptr, false);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->disk->canonicalName, "xera:" + lost.xeraUuid);
  EXPECT_EQ(result->disk->displayName, "Absent Xera Disk (Xera UUID:" + lost.xeraUuid + ")");
  EXPECT_EQ(result->disk->uuid, lost.xeraUuid);
  EXPECT_EQ(result->disk->lunType, Kiv::Host::ScsiLun::SCSILUNTYPE_UNKNOWN);
  ASSERT_EQ(result->disk->operationalState->GetSize(), 1U);
  EXPECT_EQ(result->disk->operationalState->GetValues().at(0), Kiv::Host::ScsiLun::STATE_ERROR);
  EXPECT_EQ(result->disk->ssd, true);

  // The UUID is the lost disk's only identity here, so without it no record can be made and the
  // result is null, even though name is still set.
  lost.xeraUuid.clear();
  EXPECT_EQ(MarshalTrunctlDiskResult(lost, nullptr, false), nullptr);

  Ref<DiskArray> disks = Lindrel::MakeRef<DiskArray>();
  Ref<Kiv::Host::ScsiDisk> disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  disk->canonicalName = "naa.off";
  disk->GetOperationalState()->Append(Kiv::Host::ScsiLun::STATE_OK);
  // The durable name and the inquiry data are set so that their absence from the result below
  // shows that they were dropped for a disk that is off.
  disk->durableName = Lindrel::MakeRef<Kiv::Host::ScsiLun::DurableName>();
  disk->inquiryData = Quelo::Binary{1, 2};
  disks->Append(disk);
  Trunctl::Xera::XeraDiskEntry off;
  off.name = "naa.off";
  off.state = DiskState::kIneligible;
  off.reason = Trunctl::Xera::IneligibleReason::kDeviceOff;
  const Ref<DiskResult> offResult = MarshalTrunctlDiskResult(off, disks, false);
  // Unlike the other ineligible reasons tested here, a device that is off gives no error; the
  // operational state tells it instead.
  EXPECT_EQ(offResult->error, nullptr);
  EXPECT_EQ(offResult->state, DiskResult::STATE_INELIGIBLE);
  EXPECT_EQ(offResult->disk->operationalState->GetValues().at(0), Kiv::Host::ScsiLun::STATE_OFF);
  EXPECT_EQ(offResult->disk->durableName, nullptr);
  EXPECT_FALSE(offResult->disk->inquiryData.has_value());
  EXPECT_EQ(disk->operationalState->GetValues().at(0), Kiv::Host::ScsiLun::STATE_OK)
      << "the agent's record is left alone";
}

// Initialising mappings

TEST_F(DiskOpsTest, MappingsAreFormattedInOrderWithTheirProgressAndReportTheirDisksInUse) {
  // The groups have three, two and two disks, so that the progress steps differ with the size of
  // the group.
  const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.hdd1", "naa.hdd2"}),
                                      Mapping("naa.ssd2", {"naa.hdd3"}), Mapping("naa.ssd3", {"naa.cf1"})});
  EXPECT_EQ(outcome.fault, nullptr);
  ASSERT_EQ(outcome.results->GetSize(), 3U);
  const auto first = ByName(outcome.results->Get(0)->diskResult);
  ASSERT_EQ(first.size(), 3U);
  for (const auto& [name, result] : first) {
    EXPECT_EQ(result->state, DiskResult::STATE_INUSE) << name;
  }
  EXPECT_EQ(*outcome.results->Get(1)->mapping->ssd->canonicalName, "naa.ssd2");
  // In a mapping's result capacity flash is reported as not ssd, the opposite of what the disk
  // query says of the same disk.
  EXPECT_EQ(ByName(outcome.results->Get(2)->diskResult).at("naa.cf1")->disk->ssd, false);
  EXPECT_EQ(StateOf("naa.hdd3"), DiskState::kInUse);
  // The percentage is the share of the mapping's disks that are done, rounded down: three disks
  // give 33, 66 and 100, two give 50 and 100. The index counts from zero and the total is the
  // number of mappings, not of disks.
  EXPECT_EQ(Progress(),
            (std::vector<std::string>{"task-1 3 0 33", "task-1 3 0 66", "task-1 3 0 100", "task-1 3 1 50",
                                      "task-1 3 1 100", "task-1 3 2 50", "task-1 3 2 100"}));
  // The cache is read again after the operation.
  EXPECT_EQ(ByName(Query({"naa.hdd3"})).at("naa.hdd3")->state, DiskResult::STATE_INUSE);
}

TEST_F(DiskOpsTest, RequestsWithoutDistinctDisksAreRefusedBeforeAnyFormat) {
  // Each mapping is valid by itself; naa.hdd1 repeats only across the two, so the check has to
  // look at the request as a whole.
  const Outcome shared = Initialize({Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("naa.ssd2", {"naa.hdd1"})});
  ASSERT_EQ(TypeName(shared.fault), "kiv.fault.DuplicateDisks");
  EXPECT_EQ(static_cast<Kiv::Fault::DuplicateDisks&>(*shared.fault).device, "naa.hdd1");
  EXPECT_EQ(Size(shared.results), 0U);
  EXPECT_TRUE(log_.Contains("duplicate disks found in mappings: naa.hdd1"));

  // A cache disk without capacity disks makes one disk in the whole request, which is the count in
  // the log line below.
  const Outcome single = Initialize({Mapping("naa.ssd1", {})});
  EXPECT_EQ(TypeName(single.fault), "kiv.fault.InsufficientDisks");
  EXPECT_TRUE(log_.Contains("Error checking disks (only found 1): insufficient disks in given mappings"));
  // The count covers both requests above: in neither did the bridge get as far as a format, not
  // even for the first mapping of the shared pair.
  EXPECT_EQ(Platform::Faults::Calls("xeralib.InitializeDiskGroup"), 0U);
}

TEST_F(DiskOpsTest, EachMappingIsCheckedAndAFailingOneDoesNotStopTheOthers) {
  const Outcome outcome =
      Initialize({Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("naa.hdd2", {"naa.hdd3"}),
                  Mapping("naa.ssd2", {"naa.hdd4"}), Mapping("naa.ssd3", {"naa.hdd4", "naa.hdd4"}),
                  Mapping("naa.ssd3", {"naa.usb1"})});
  // naa.hdd4 in two mappings is a duplicate of the whole request.
  EXPECT_EQ(TypeName(outcome.fault), "kiv.fault.DuplicateDisks");

  // The refused request above held these same mappings among others. That naa.ssd1 can be
  // formatted now shows that the refusal left its disks untouched.
  const Outcome three = Initialize({Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("naa.hdd2", {"naa.hdd3"}),
                                    Mapping("naa.ssd2", {"naa.hdd4"})});
  ASSERT_EQ(three.results->GetSize(), 3U);
  EXPECT_EQ(TypeName(three.results->Get(0)->error), "none");
  EXPECT_EQ(TypeName(three.results->Get(1)->error), "ixdal.fault.InvalidArgument");
  // A mapping that fails its checks lists no disks, whereas one that fails in the library does
  // list them.
  EXPECT_EQ(Size(three.results->Get(1)->diskResult), 0U);
  // With one failing mapping, the fault of the request has the type of that mapping's error,
  // although the other two succeeded.
  EXPECT_EQ(TypeName(three.fault), "ixdal.fault.InvalidArgument");
  EXPECT_TRUE(log_.Contains("Error with SSD: invalid SSD in mapping (disk is not an SSD): naa.hdd2"));
  EXPECT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
  // naa.hdd3 is a good disk, but it stays unused because its mapping failed on the cache disk.
  EXPECT_EQ(StateOf("naa.hdd3"), DiskState::kEligible);
  EXPECT_EQ(StateOf("naa.hdd4"), DiskState::kInUse);
}

TEST_F(DiskOpsTest, MappingChecksStopAtTheFirstFailure) {
  struct Case {
    Ref<DiskMapping> mapping;
    const char* error;
    const char* line;
  };
  // Neither a cache disk nor capacity disks are set.
  Ref<DiskMapping> empty = Lindrel::MakeRef<DiskMapping>();
  // The checks are called directly, because a whole request is checked beforehand: a lone naa.ssd1
  // passed to Initialize is refused with "only found 1" and does not reach the check for non-SSD
  // disks.
  const std::vector<Case> cases = {
      {empty, "kiv.fault.InsufficientDisks", "Given invalid empty mapping"},
      {Mapping("naa.ssd1", {"naa.hdd1", "naa.hdd1"}), "kiv.fault.DuplicateDisks",
       "Duplicate disks found in mapping: naa.hdd1"},
      {Mapping("naa.ssd1", {}), "kiv.fault.InsufficientDisks", "insufficient non-SSD disks in mapping"},
      {Mapping("naa.hdd2", {"naa.hdd1"}), "ixdal.fault.InvalidArgument", "(disk is not an SSD): naa.hdd2"},
      {Mapping("naa.ssd1", {"naa.hdd1", "naa.usb1"}), "kiv.fault.DiskIsUSB",
       "Found ineligible disk in mapping: naa.usb1"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.line);
    Ref<DiskMapResult> result = Lindrel::MakeRef<DiskMapResult>();
    // The checks look up states such as ineligible in the disk cache, so it has to be filled
    // before them. CheckDisksForMapping is called here without the refresh that an initialisation
    // makes.
    bridge_->RefreshDiskCache(false);
    bridge_->CheckDisksForMapping(each.mapping, result);
    EXPECT_EQ(TypeName(result->error), each.error);
    // The result refers to the very mapping object that was passed in, also when the check fails.
    EXPECT_EQ(result->mapping.Get(), each.mapping.Get());
    EXPECT_TRUE(log_.Contains(each.line));
  }
  Ref<DiskMapResult> good = Lindrel::MakeRef<DiskMapResult>();
  bridge_->CheckDisksForMapping(Mapping("naa.ssd1", {"naa.hdd1"}), good);
  EXPECT_EQ(good->error, nullptr);
  // The cache disk and the one capacity disk: a mapping that passes reports both.
  EXPECT_EQ(good->diskResult->GetSize(), 2U);
  EXPECT_TRUE(log_.Contains("Done checking for ineligible disks: OK"));
}

TEST_F(DiskOpsTest, SeveralFailingMappingsMergeTheirMessagesIntoOneXeraFault) {
  const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.k4n1"}), Mapping("naa.ssd2", {"naa.k4n2"})});
  ASSERT_EQ(outcome.results->GetSize(), 2U);
  EXPECT_EQ(TypeName(outcome.fault), "kiv.fault.XeraFault");
  // The key appears twice, once for each mapping; merging does not drop equal messages.
  EXPECT_EQ(MessageKeys(outcome.fault), (std::vector<std::string>{"kiv.hosts.xeraDiskOperation.diskIs4K",
                                                                  "kiv.hosts.xeraDiskOperation.diskIs4K"}));
}

TEST_F(DiskOpsTest, ALibraryFailureIsTheMappingsErrorWithItsDisksCurrentState) {
  // The first format call throws the library's own exception type. The bridge turns that into a
  // SystemError whose reason is the exception's text, and goes on to the next mapping.
  Platform::Faults::Fail("xeralib.InitializeDiskGroup", 1, Trunctl::kInjectStorageException);
  const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("naa.ssd2", {"naa.hdd2"})});
  ASSERT_EQ(outcome.results->GetSize(), 2U);
  const DiskMapResult* first = outcome.results->Get(0);
  ASSERT_EQ(TypeName(first->error), "ixdal.fault.SystemError");
  EXPECT_EQ(static_cast<Quelo::Fault::SystemError&>(*first->error).reason,
            "Injected failure of xeralib.InitializeDiskGroup");
  // The state is queried after the failure, so the result shows that the disk is still free to
  // use.
  EXPECT_EQ(ByName(first->diskResult).at("naa.hdd1")->state, DiskResult::STATE_ELIGIBLE);
  EXPECT_EQ(TypeName(outcome.fault), "ixdal.fault.SystemError");
  EXPECT_EQ(ByName(outcome.results->Get(1)->diskResult).at("naa.hdd2")->state, DiskResult::STATE_INUSE);
  EXPECT_TRUE(log_.Contains("Error formatting XERA disks: Injected failure of xeralib.InitializeDiskGroup"));
}

// A fault while a mapping is under way, here the host agent's refusal to list its disks for the second
// mapping's checks, ends the request: the first mapping keeps its result and the second is not formatted.
TEST_F(DiskOpsTest, AFaultDuringAMappingEndsTheRequestAndKeepsTheResultsSoFar) {
  // The count starts here, not at the fixture's own listing of the disks. Two agent calls go
  // through and the third is refused. If the bridge listed disks more or less often per mapping,
  // this number would have to change.
  Platform::Faults::Fail("plend.", 3);
  const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("naa.ssd2", {"naa.hdd2"})});
  // One result for two mappings: the mapping that was interrupted has no entry, so a caller cannot
  // expect as many results as mappings.
  ASSERT_EQ(Size(outcome.results), 1U);
  EXPECT_EQ(outcome.results->Get(0)->error, nullptr);
  EXPECT_EQ(TypeName(outcome.fault), "ixdal.fault.SystemError");
  EXPECT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
  EXPECT_EQ(StateOf("naa.hdd2"), DiskState::kEligible);
  EXPECT_TRUE(bridge_->OperationLockIsFree());
}

// An exception that is neither a fault nor the library's own passes to the caller, and the cache is still
// read again afterwards, so that the query shows the group that was formatted before it.
TEST_F(DiskOpsTest, AnUnexpectedFailureStillLeavesTheCacheToBeReadAgain) {
  // This query does two jobs. It leaves naa.hdd1 cached as eligible, which would show below if the
  // cache were kept. It also makes the cache valid, so that the initialisation needs no refresh
  // and its first QueryDisks call is the one after the format.
  ASSERT_EQ(ByName(Query({"naa.hdd1"})).at("naa.hdd1")->state, DiskResult::STATE_ELIGIBLE);
  // The query of the disks' new state, after the format.
  Platform::Faults::Fail("xeralib.QueryDisks", 1, Trunctl::kInjectRuntimeError);
  EXPECT_THROW(Initialize({Mapping("naa.ssd1", {"naa.hdd1"})}), std::runtime_error);
  EXPECT_TRUE(bridge_->OperationLockIsFree());
  EXPECT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
  EXPECT_EQ(ByName(Query({"naa.hdd1"})).at("naa.hdd1")->state, DiskResult::STATE_INUSE);
}

// Failing each library call of an initialisation in turn: the refresh of the cache, the format and the
// query of the disks' new state. After each, the lock is free and the same request succeeds.
TEST_F(DiskOpsTest, FailingEachLibraryCallGivesItsOutcomeAndARetrySucceeds) {
  // n is the library call to fail. The loop ends at the first n for which no fault fires, meaning
  // the request made fewer calls than that, so calls added to the bridge later are covered without
  // a change to the loop.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Platform::Faults::Reset();
    Platform::Faults::Fail("xeralib.", n);
    const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.hdd1"})});
    // Taken before the checks below use the library again, so that entry n - 1 is the call that
    // failed.
    const std::vector<std::string> calls = Platform::Faults::History("xeralib.");
    if (Platform::Faults::Fired() == 0) {
      EXPECT_GT(n, 3U) << "the initialisation makes at least three library calls";
      break;
    }
    const std::string failed = calls.at(n - 1);
    ASSERT_EQ(outcome.results->GetSize(), 1U);
    const DiskMapResult* result = outcome.results->Get(0);
    if (failed == "xeralib.InitializeDiskGroup") {
      EXPECT_EQ(TypeName(outcome.fault), "ixdal.fault.SystemError");
      // A failed format leaves the cache disk free, so the retry below starts from the same state
      // as the first attempt.
      EXPECT_EQ(StateOf("naa.ssd1"), DiskState::kEligible);
    } else {
      // A failed refresh leaves the checks without entries, a failed state query the result without
      // disks; the format itself is done.
      EXPECT_EQ(outcome.fault, nullptr);
      EXPECT_EQ(StateOf("naa.ssd1"), DiskState::kInUse);
      // For n = 1 the failing QueryDisks is the refresh and both disks are still reported. For a
      // later n it is the query of the new state, and the list is empty.
      EXPECT_EQ(Size(result->diskResult), failed == "xeralib.QueryDisks" && n > 1 ? 0U : 2U);
      if (failed == "xeralib.QueryDisks" && n > 1) {
        EXPECT_TRUE(log_.Contains(
            "Failed to query the disks of the mapping: Injected failure of xeralib.QueryDisks"));
      }
    }
    Platform::Faults::Reset();
    ASSERT_TRUE(bridge_->OperationLockIsFree());
    // Only a failed format leaves something to do again; on the other passes the group already
    // exists.
    if (StateOf("naa.ssd1") == DiskState::kEligible) {
      EXPECT_EQ(Initialize({Mapping("naa.ssd1", {"naa.hdd1"})}).fault, nullptr);
    }
    ASSERT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
    // Removes the group again, so that the next pass starts with both disks eligible.
    library_->RemoveDiskGroup("naa.ssd1", Trunctl::Xera::kNoAction, {});
  }
}

// A format that holds the lock for longer than 240 s: the next initialisation times out with its fault
// text, queries answer meanwhile, and the lock is free once the format is done.
TEST_F(DiskOpsTest, ABlockedFormatTimesTheNextOperationOutWhileQueriesAnswer) {
  // The first format stops inside the library while its operation holds the lock.
  Platform::Faults::Block("xeralib.InitializeDiskGroup");
  std::future<Outcome> first =
      std::async(std::launch::async, [&] { return Initialize({Mapping("naa.ssd1", {"naa.hdd1"})}); });
  // The second request must not start before the first one is inside the format; otherwise it
  // could take the lock itself and nothing would time out.
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));

  // With the clock frozen, the wait for the lock ends only when the test moves time on, so the
  // test does not take the real 240 s.
  Platform::Clock::Freeze();
  std::future<Outcome> second =
      std::async(std::launch::async, [&] { return Initialize({Mapping("naa.ssd2", {"naa.hdd2"})}); });
  // Time moves on only once the second request is waiting; moved earlier, it would not count
  // towards that wait.
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(std::chrono::seconds(kOperationLockSeconds)));
  const Outcome timedOut = second.get();
  EXPECT_EQ(TypeName(timedOut.fault), "kiv.fault.Timedout");
  // The request gave up before any mapping was tried, so the result text is empty and not an empty
  // array.
  EXPECT_EQ(timedOut.results, nullptr);
  EXPECT_TRUE(log_.Contains("Got fault"));
  Platform::Clock::Resume();
  // The first format is still blocked here, so an answer shows that the query does not wait for
  // the operation lock.
  EXPECT_EQ(ByName(Query({"naa.hdd2"})).at("naa.hdd2")->state, DiskResult::STATE_ELIGIBLE);

  // Has to come before first.get(), which would otherwise wait for a format that cannot finish.
  Platform::Faults::Release();
  EXPECT_EQ(first.get().fault, nullptr);
  EXPECT_TRUE(bridge_->OperationLockIsFree());
  // The request that timed out is dropped, not carried out once the lock is free.
  EXPECT_EQ(StateOf("naa.hdd2"), DiskState::kEligible);
  EXPECT_EQ(Initialize({Mapping("naa.ssd2", {"naa.hdd2"})}).fault, nullptr);
}

// The names match the disks of the two groups in the state text below.
constexpr const char kUnmountedHost[] = R"({"disks": [
  {"name": "naa.ssd1", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.hdd1", "capacityBytes": 4000000000000},
  {"name": "naa.ssd2", "ssd": true, "capacityBytes": 400000000000},
  {"name": "naa.hdd2", "capacityBytes": 4000000000000}]})";

// Two groups that are not mounted: one is brought back by the name of its cache disk, the other by the
// UUID of a cache disk that its caller knew as lost.
constexpr const char kUnmountedState[] = R"({"autoClaim": false, "groups": [
  {"cache": {"name": "naa.ssd1", "uuid": "52a1f9a0-1b2c-4d5e-8f90-000000000001", "ssd": true, "capacityFlash": false},
   "capacity": [{"name": "naa.hdd1", "uuid": "52a1f9a0-1b2c-4d5e-8f90-000000000002", "ssd": false,
                 "capacityFlash": false}],
   "formatVersion": 15, "allFlash": false, "mounted": false, "keepUnmounted": true},
  {"cache": {"name": "naa.ssd2", "uuid": "52a1f9a0-1b2c-4d5e-8f90-000000000003", "ssd": true, "capacityFlash": false},
   "capacity": [{"name": "naa.hdd2", "uuid": "52a1f9a0-1b2c-4d5e-8f90-000000000004", "ssd": false,
                 "capacityFlash": false}],
   "formatVersion": 15, "allFlash": false, "mounted": false, "keepUnmounted": true}]})";

class RestampTest : public DiskOpsTest {
 protected:
  // The base constructor writes both texts before it creates the library object, so the unmounted
  // groups are there from the start.
  RestampTest() : DiskOpsTest(kUnmountedHost, kUnmountedState) {}
};

TEST_F(RestampTest, UnmountedGroupsAreRestampedByNameOrByUuidInsteadOfFormatted) {
  // The second cache name is not among the agent's disks, so Disk() makes an absent disk from it.
  // Its UUID is that of naa.ssd2 in the stored state, which is how the library can find the group.
  const Outcome outcome = Initialize({Mapping("naa.ssd1", {"naa.hdd1"}),
                                      Mapping("xera:52a1f9a0-1b2c-4d5e-8f90-000000000003", {"naa.hdd2"})});
  EXPECT_EQ(outcome.fault, nullptr);
  EXPECT_EQ(Platform::Faults::Calls("xeralib.InitializeDiskGroup"), 0U);
  // The two ways use different library calls: by name it is RestampDisks followed by
  // CompleteRestamp, by UUID the single RestampLostDiskGroup.
  EXPECT_EQ(Platform::Faults::History("xeralib.RestampDisks"),
            std::vector<std::string>{"xeralib.RestampDisks"});
  EXPECT_EQ(Platform::Faults::Calls("xeralib.CompleteRestamp"), 1U);
  EXPECT_EQ(Platform::Faults::Calls("xeralib.RestampLostDiskGroup"), 1U);
  EXPECT_TRUE(log_.Contains("Given PDL'd disk input (XERA UUID: '52a1f9a0-1b2c-4d5e-8f90-000000000003')"));
  EXPECT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
  EXPECT_EQ(StateOf("naa.hdd2"), DiskState::kInUse);
  // A restamp reports once, at 100, and not disk by disk as a format does.
  EXPECT_EQ(Progress(), (std::vector<std::string>{"task-1 2 0 100", "task-1 2 1 100"}));
}

// Failing each library call of a request that restamps one group by name and one by UUID.
TEST_F(RestampTest, FailingEachLibraryCallOfARestampGivesItsOutcomeAndARetrySucceeds) {
  // Built once and used on all passes; the position of a mapping here is the position of its
  // result.
  const std::vector<Ref<DiskMapping>> mappings = {
      Mapping("naa.ssd1", {"naa.hdd1"}), Mapping("xera:52a1f9a0-1b2c-4d5e-8f90-000000000003", {"naa.hdd2"})};
  const auto request = [&] { return Initialize(mappings); };
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Platform::Faults::Reset();
    Platform::Faults::Fail("xeralib.", n);
    const Outcome outcome = request();
    const std::vector<std::string> calls = Platform::Faults::History("xeralib.");
    if (Platform::Faults::Fired() == 0) {
      // The request makes at least five library calls; fewer would mean that a step of one of the
      // two ways was left out.
      EXPECT_GT(n, 5U);
      break;
    }
    const std::string failed = calls.at(n - 1);
    ASSERT_EQ(outcome.results->GetSize(), 2U);
    const Quelo::MethodFault* byName = outcome.results->Get(0)->error;
    const Quelo::MethodFault* byUuid = outcome.results->Get(1)->error;
    // Both steps of the restamp by name count as that mapping's failure, and the group given by
    // UUID is restamped all the same.
    if (failed == "xeralib.RestampDisks" || failed == "xeralib.CompleteRestamp") {
      ASSERT_EQ(TypeName(byName), "ixdal.fault.SystemError");
      EXPECT_EQ(static_cast<const Quelo::Fault::SystemError*>(byName)->reason,
                "Injected failure of " + failed);
      EXPECT_EQ(byUuid, nullptr);
    } else if (failed == "xeralib.RestampLostDiskGroup") {
      EXPECT_EQ(byName, nullptr);
      EXPECT_EQ(TypeName(byUuid), "ixdal.fault.SystemError");
      EXPECT_TRUE(log_.Contains("Error restamping PDL'd XERA disk mapping: Injected failure"));
    } else if (n == 1) {
      // Without the cache the first group does not look unmounted, and the library refuses to format it.
      EXPECT_NE(byName, nullptr);
      EXPECT_EQ(byUuid, nullptr);
    } else {
      // What remains are the queries after a restamp. The work is done by then, so their failure
      // is not an error of the request.
      EXPECT_EQ(outcome.fault, nullptr);
    }
    Platform::Faults::Reset();
    ASSERT_TRUE(bridge_->OperationLockIsFree());
    std::vector<Ref<DiskMapping>> failedMappings;
    for (size_t i = 0; i < outcome.results->GetSize(); ++i) {
      if (outcome.results->Get(i)->error != nullptr) {
        // Results come in the order of the request, so index i leads back to the mapping that
        // failed. The others are mounted by now and are not sent again.
        failedMappings.push_back(mappings[i]);
      }
    }
    if (!failedMappings.empty()) {
      EXPECT_EQ(Initialize(failedMappings).fault, nullptr);
    }
    ASSERT_EQ(StateOf("naa.hdd1"), DiskState::kInUse);
    ASSERT_EQ(StateOf("naa.hdd2"), DiskState::kInUse);
    // Puts both groups back to unmounted, so that the next pass finds something to restamp.
    library_->UnmountDiskGroup("naa.ssd1", true);
    library_->UnmountDiskGroup("naa.ssd2", true);
  }
}

TEST(DecodeTest, ATextOfAnotherTypeStopsTheProcess) {
  Ref<Kiv::Host::ScsiDisk> disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  const std::string text = SerializeSoapText(*disk);
  // A record without any field set survives the round trip, and its name comes back unset, not as
  // an empty string.
  EXPECT_EQ(DecodeScsiDisk(text)->canonicalName, Lindrel::Optional<std::string>());
  // Text that cannot be parsed is an exception the caller can catch, unlike the well-formed text
  // of a wrong type below, which ends the process.
  EXPECT_THROW(DecodeScsiDisk("<obj"), Lindrel::Exception);
  // The statement runs in a child process, so the test program itself goes on. The pattern is
  // matched against what the child writes to its error output.
  EXPECT_DEATH(DecodeDiskMapping(text), "NOT_REACHED .*xera_lib_manager.cpp");
}

}  // namespace
}  // namespace Xerasvc
