// The VM metadata manager against a simulated directory, with the object library writing the entries
// that the read path then finds.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/faults.h"
#include "base/root.h"
#include "directory_fixture.h"
#include "fennlib_inputs.h"
#include "moprovider/vm_metadata.h"
#include "xera_entry_payloads.h"

namespace TessrUtilTesting {
namespace {

using Xera::PyTessrUtil::VmMetadataInput;
using Xera::PyTessrUtil::VmMetadataInputs;
using Xera::PyTessrUtil::VmMetadataResults;

// Drives updates, retrievals and clears of VM metadata end to end: objects are added to the
// simulated directory, metadata is written through the object library, and the read path must
// return it. Expectations compare short texts, because the Describe overloads flatten results into
// strings such as "id=metadata" or "id!Fault". The fixture links two datastore names to the two
// containers and clears stored metadata before a test body runs. Library failures are armed by
// name through Platform::Faults just before the call that should meet them, and the fixture's
// destructor resets them.
const std::string kContainer = "xera:5230aa1122bb33cc-44dd5566778899ee";
const std::string kOtherContainer = "xera:52ff000000000000-0000000000000001";
const Xera::PyTessrUtil::ContainerIds kContainers = {kContainer, kOtherContainer};
const Lindrel::Service::Logger& kLog = *Lindrel::Service::Logger::sDefaultLogger;

// The "[ds1] " prefix takes six characters, so the 36 characters of UUID text sit at offsets 6 to
// 42. The upper-case test below depends on those offsets.
std::string VmId(const XeraUuid& home, const std::string& datastore = "ds1") {
  return "[" + datastore + "] " + home.ToString() + "/vm.tlx";
}

// Leaving out the metadata keeps it unset, which is not the same as empty text: an "update" with
// unset metadata acts as a removal.
Lindrel::Ref<VmMetadataInput> Input(const std::string& operation, const std::string& vmId,
                                    Lindrel::Optional<std::string> metadata = {}) {
  auto input = Lindrel::MakeRef<VmMetadataInput>();
  input->operation = operation;
  input->vmMetadata = Lindrel::MakeRef<Kiv::Vm::MetadataManager::VmMetadata>();
  input->vmMetadata->vmId = vmId;
  input->vmMetadata->metadata = std::move(metadata);
  return input;
}

// "vmId=metadata" or "vmId!FaultType[:property]" for one result.
std::string Describe(const Xera::PyTessrUtil::VmMetadataResult& result) {
  // A result with neither fault nor metadata stays a bare identifier, which is how successful
  // updates and clears look in the expectations.
  std::string text = result.vmMetadata->vmId;
  if (result.fault) {
    const std::string type = result.fault->_GetType()->GetName();
    // Only the last part of the type name is kept, so "kiv.fault.NotFound" becomes "NotFound". A
    // name without a dot is kept whole, since npos + 1 wraps to 0.
    text += "!" + type.substr(type.rfind('.') + 1);
    if (auto* invalid = dynamic_cast<Quelo::Fault::InvalidArgument*>(result.fault.Get())) {
      text += ":" + invalid->invalidProperty.value_or("");
    }
  } else if (result.vmMetadata->metadata) {
    text += "=" + *result.vmMetadata->metadata;
  }
  return text;
}

std::vector<std::string> Describe(const Lindrel::Ref<VmMetadataResults>& results) {
  std::vector<std::string> texts;
  for (size_t index = 0; index < results->GetSize(); ++index) {
    texts.push_back(Describe(*results->Get(index)));
  }
  return texts;
}

class MetadataTest : public DirectoryTest {
 protected:
  // create_symlink throws when the link already exists, so each construction needs a volumes
  // directory without ds1 and ds2. The links let identifiers written with a datastore name be
  // matched to a container.
  MetadataTest() {
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
    const std::filesystem::path volumes = Platform::ResolvePath("/kdfs/volumes");
    std::filesystem::create_directories(volumes);
    std::filesystem::create_symlink(kContainer, volumes / "ds1");
    std::filesystem::create_symlink(kOtherContainer, volumes / "ds2");
    ClearAll();
  }
  // Faults armed but not used up must not reach the next test.
  ~MetadataTest() override { Platform::Faults::Reset(); }

  // The results are dropped because only the emptied directory matters; with nothing stored, the
  // clear returns early with an empty array.
  static void ClearAll() {
    Lindrel::Ref<VmMetadataResults> ignored;
    Xera::PyTessrUtil::ClearMetadata(kLog, 1000, ignored);
  }

  // An empty vector still passes an array of size 0; the null array is a separate case that a test
  // has to pass by hand.
  static Lindrel::Ref<VmMetadataResults> Update(const std::vector<Lindrel::Ref<VmMetadataInput>>& inputs,
                                                int32_t timeoutMs = 1000) {
    auto array = Lindrel::MakeRef<VmMetadataInputs>();
    for (const auto& input : inputs) {
      array->Append(input.Get());
    }
    Lindrel::Ref<VmMetadataResults> results;
    Xera::PyTessrUtil::UpdateMetadata(kLog, timeoutMs, array.Get(), kContainers, results);
    return results;
  }

  static std::vector<std::string> Retrieve(const std::vector<std::string>& vmIds) {
    Lindrel::Ref<VmMetadataResults> results;
    Xera::PyTessrUtil::RetrieveMetadata(kLog, vmIds, kContainers, results);
    return Describe(results);
  }

  // Keying by identifier makes the comparison independent of the directory's order, but two
  // entries with the same identifier would collapse into one. Unset metadata shows as "(unset)" so
  // that it differs from empty text.
  static std::map<std::string, std::string> RetrieveAll(const std::string& url = "") {
    Lindrel::Ref<VmMetadataResults> results;
    Xera::PyTessrUtil::RetrieveAllMetadata(kLog, url, results);
    std::map<std::string, std::string> byVm;
    for (size_t index = 0; index < results->GetSize(); ++index) {
      const auto& vm = *results->Get(index)->vmMetadata;
      byVm[vm.vmId] = vm.metadata.value_or("(unset)");
    }
    return byVm;
  }
};

TEST_F(MetadataTest, MetadataIsUpdatedQueriedAndCleared) {
  const XeraUuid first = AddObject();
  const XeraUuid second = AddObject();
  const XeraUuid bare = AddObject();
  const std::string vm1 = VmId(first);
  // The second VM is named by a path through its container rather than by datastore name, so both
  // forms of identifier pass through the write and the read.
  const std::string vm2 = "[]/kdfs/volumes/" + kOtherContainer + "/" + second.ToString() + "/vm.tlx";

  // Update results follow the order of the objects' UUID text, and nothing here fixes which new
  // object sorts first, so only the number is checked.
  EXPECT_EQ(Describe(Update({Input("update", vm1, "one"), Input("update", vm2, "two;with;more")})).size(),
            2u);
  // Answers keep the order of the question, and a bad identifier or an object without metadata
  // costs only its own entry. "two;with;more" comes back whole because only the first semicolon of
  // the stored text separates identifier from metadata.
  EXPECT_EQ(Retrieve({vm2, vm1, VmId(bare), "no vm"}),
            (std::vector<std::string>{vm2 + "=two;with;more", vm1 + "=one", VmId(bare) + "!NotFound",
                                      "no vm!InvalidArgument:Malformed VMID: 'no vm'"}));
  // The same object under another identifier answers under the identifier asked for.
  EXPECT_EQ(Retrieve({VmId(first, "ds1") + "x.tlx"}), std::vector<std::string>{VmId(first) + "x.tlx=one"});

  EXPECT_EQ(RetrieveAll(), (std::map<std::string, std::string>{{vm1, "one"}, {vm2, "two;with;more"}}));
  EXPECT_EQ(RetrieveAll("/kdfs/volumes/" + kContainer), (std::map<std::string, std::string>{{vm1, "one"}}));
  EXPECT_TRUE(log_.Contains("vm " + vm2 + " was not found in " + kContainer));
  EXPECT_TRUE(log_.Contains("MDMgr : RetrieveAllMetadata: Complete (2 results)"));
  // A try block is used instead of EXPECT_THROW so that the fault's property can be inspected.
  // ADD_FAILURE records the failure without throwing, so the handler cannot hide it.
  try {
    RetrieveAll("/vmfs/volumes/" + kContainer);
    ADD_FAILURE() << "a URL of another form was taken";
  } catch (const Quelo::Fault::InvalidArgument::Exception& failure) {
    EXPECT_EQ(failure.GetFault()->invalidProperty, "Bad datastore URL: /vmfs/volumes/" + kContainer);
  }

  Lindrel::Ref<VmMetadataResults> cleared;
  Xera::PyTessrUtil::ClearMetadata(kLog, 0, cleared);
  std::vector<std::string> texts = Describe(cleared);
  // The clear reports in directory order, hence the sort. vm2 comes first because its second
  // character "]" sorts before the "d" of "[ds1]".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{vm2, vm1}));
  EXPECT_EQ(Retrieve({vm1, vm2}), (std::vector<std::string>{vm1 + "!NotFound", vm2 + "!NotFound"}));
  // The same variable can be reused because the clear replaces it with a new array before doing
  // anything else.
  Xera::PyTessrUtil::ClearMetadata(kLog, 0, cleared);
  EXPECT_EQ(cleared->GetSize(), 0u);
  EXPECT_TRUE(log_.Contains("MDMgr : ClearMetadata: Complete: no entries found"));
}

TEST_F(MetadataTest, AnUpdateSendsOneRequestAnObjectAndListsItsFailuresAfterIt) {
  const XeraUuid low = AddObject();
  const XeraUuid high = AddObject();
  // Requests are sent in the order of their UUID text, so the expected list has to know which of
  // the two objects sorts first.
  const XeraUuid lower = low < high ? low : high;
  const XeraUuid higher = low < high ? high : low;
  // A well-formed UUID that was never added as an object: it parses, then fails the lookup with
  // NotFound rather than InvalidArgument.
  const XeraUuid unplaced = Cluster().NewUuid();
  const std::string semicolon = "[ds1] " + higher.ToString() + "/v;m.tlx";
  ASSERT_EQ(Describe(Update({Input("update", VmId(lower), "old")})), std::vector<std::string>{VmId(lower)});

  // The later input of an object wins; the object is named by its parsed UUID, whatever its case.
  std::string upper = VmId(higher);
  std::transform(upper.begin() + 6, upper.begin() + 42, upper.begin() + 6, ::toupper);
  // Seven inputs give six results: the two valid ones for the higher object merge into one
  // request, the lower object has one, and four are refused. The refused "grow" never reaches the
  // map, so it cannot displace the valid removal of the same object.
  const auto results = Update({
      Input("update", VmId(higher), "first"),
      Input("grow", VmId(lower), "x"),
      Input("update", semicolon, "cut"),
      Input("update", VmId(unplaced), "x"),
      Input("update", "[ds1] not-a-uuid/vm.tlx", "x"),
      Input("update", VmId(lower)),  // No metadata: a removal.
      Input("update", upper, "second"),
  });
  // Sent requests come first, in object order, then the refusals in input order. The merged
  // request answers under the winning input's own spelling of the identifier.
  EXPECT_EQ(Describe(results), (std::vector<std::string>{
                                   VmId(lower),
                                   upper,
                                   VmId(lower) + "!InvalidArgument:Unrecognized operation: grow",
                                   semicolon + "!InvalidArgument:vmId",
                                   VmId(unplaced) + "!NotFound",
                                   "[ds1] not-a-uuid/vm.tlx!InvalidArgument:vmId",
                               }));
  EXPECT_EQ(Retrieve({VmId(lower), VmId(higher)}),
            (std::vector<std::string>{VmId(lower) + "!NotFound", VmId(higher) + "=second"}));

  // A removal under such an identifier stores nothing and goes through.
  EXPECT_EQ(Describe(Update({Input("remove", semicolon)})), std::vector<std::string>{semicolon});
  // The removal named the object by another file name, yet it took away "second", because metadata
  // belongs to the home object and not to the full identifier.
  EXPECT_EQ(Retrieve({VmId(higher)}), std::vector<std::string>{VmId(higher) + "!NotFound"});

  // Nothing to send: the library is not called.
  const uint64_t before = Platform::Faults::Calls("fennlib.ListSetExtParams");
  EXPECT_EQ(Describe(Update({Input("update", VmId(unplaced), "x")})),
            std::vector<std::string>{VmId(unplaced) + "!NotFound"});
  EXPECT_TRUE(Describe(Update({})).empty());
  Lindrel::Ref<VmMetadataResults> none;
  Xera::PyTessrUtil::UpdateMetadata(kLog, 0, nullptr, kContainers, none);
  EXPECT_EQ(none->GetSize(), 0u);
  EXPECT_EQ(Platform::Faults::Calls("fennlib.ListSetExtParams"), before);
}

TEST_F(MetadataTest, TheLibrarysFailuresBecomeEachRequestsFaultOrTheWholeCallsSystemError) {
  const XeraUuid object = AddObject();
  // A failure of a single request leaves the call itself successful and shows up as that VM's
  // fault; the list failure armed next throws instead.
  Platform::Faults::Fail("fennlib.SetExtParams", 1,
                         static_cast<uint32_t>(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 110)));
  EXPECT_EQ(Describe(Update({Input("update", VmId(object), "x")})),
            std::vector<std::string>{VmId(object) + "!Timedout"});

  Platform::Faults::Fail("fennlib.ListSetExtParams", 1,
                         static_cast<uint32_t>(Fennlib_MakeError(FENNLIB_ERR_NO_MEMORY)));
  EXPECT_THROW(Update({Input("update", VmId(object), "x")}), Quelo::Fault::SystemError::Exception);

  // A stored entry is needed here, since a clear that counts no entries returns before it calls
  // the library.
  ASSERT_EQ(Describe(Update({Input("update", VmId(object), "x")})), std::vector<std::string>{VmId(object)});
  // A clear whose list the library refuses without a result of its own fails; one with results does not.
  Platform::Faults::Fail("fennlib.ListSetExtParams", 1,
                         static_cast<uint32_t>(Fennlib_MakeError(FENNLIB_ERR_NO_MEMORY)));
  Lindrel::Ref<VmMetadataResults> cleared;
  EXPECT_THROW(Xera::PyTessrUtil::ClearMetadata(kLog, 0, cleared), Quelo::Fault::SystemError::Exception);
  Platform::Faults::Fail("fennlib.SetExtParams", 1,
                         static_cast<uint32_t>(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 5)));
  Xera::PyTessrUtil::ClearMetadata(kLog, 0, cleared);
  EXPECT_EQ(Describe(cleared),
            std::vector<std::string>{VmId(object).substr(0, 0) + "[ds1] " + object.ToString() +
                                     "/vm.tlx!VmMetadataOpFailedRetry"});

  // An update whose own start of the library failed leaves the start that another holds in place.
  ASSERT_EQ(Fennlib_Init(), 0u);
  Platform::Faults::Fail("fennlib.Init", 1, static_cast<uint32_t>(Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 19)));
  EXPECT_EQ(Describe(Update({Input("update", VmId(object), "y")})), std::vector<std::string>{VmId(object)});
  // An empty list gives the library nothing to write, so a zero result shows that it is still
  // started. The failed start inside the update must therefore not be paired with an exit.
  EXPECT_EQ(Fennlib_ListSetExtParams(nullptr, 0, 0), 0u);
  Fennlib_Exit();

  struct Case {
    FennlibError error;
    std::string fault;
  };
  // The second number matters together with the first: 2 under FENNLIB_ERR_SYSTEM maps to
  // NotFound, but under FENNLIB_ERR_INVALID_ARGS to the general retry fault.
  for (const Case& c : {Case{Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 110), "Timedout"},
                        Case{Fennlib_MakeError(FENNLIB_ERR_TIMEOUT), "Timedout"},
                        Case{Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 2), "NotFound"},
                        Case{Fennlib_MakeError(FENNLIB_ERR_SYSTEM, 5), "VmMetadataOpFailedRetry"},
                        Case{Fennlib_MakeError(FENNLIB_ERR_INVALID_ARGS, 2), "VmMetadataOpFailedRetry"}}) {
    const std::string type = Xera::PyTessrUtil::MDUtil::MapFennlibError(c.error)->_GetType()->GetName();
    EXPECT_EQ(type, "kiv.fault." + c.fault) << c.error;
  }
}

TEST_F(MetadataTest, StoredTextIsSplitAtItsFirstSemicolonAndInaccessibleObjectsAreLeftOut) {
  const XeraUuid plain = AddObject();
  const XeraUuid empty = AddObject();
  const XeraUuid hidden = AddObject();
  const std::string stored = "no separator";
  TessrHAMetadata record{const_cast<char*>(stored.c_str())};
  // The record is put straight into the directory because an update would store the identifier and
  // a separator in front of the text.
  Cluster().PutRecord(Cluster().Self(), TESSREntryType::HA_METADATA, plain, &record);
  TessrHAMetadata absent{nullptr};
  Cluster().PutRecord(Cluster().Self(), TESSREntryType::HA_METADATA, empty, &absent);
  ASSERT_EQ(Describe(Update({Input("update", VmId(hidden), "secret")})).size(), 1u);
  // The state changes only after the metadata is stored, so that there is an entry to leave out.
  SetState(hidden, 0);

  // Text without a semicolon serves as both identifier and metadata, and a null text reads as two
  // empty strings. The hidden object is dropped silently here, while asking for it by identifier
  // below yields a fault.
  EXPECT_EQ(RetrieveAll(), (std::map<std::string, std::string>{{stored, stored}, {"", ""}}));
  EXPECT_EQ(Retrieve({VmId(plain), VmId(empty), VmId(hidden)}),
            (std::vector<std::string>{VmId(plain) + "=" + stored, VmId(empty) + "=",
                                      VmId(hidden) + "!VmMetadataInaccessibleFault"}));
  EXPECT_TRUE(log_.Contains("ValBuff: (null)"));
  EXPECT_EQ(Xera::PyTessrUtil::SplitHAMetadata(nullptr).vmId, "");
  // Clears pass over inaccessible objects, so the entry would outlast a later ClearAll if the
  // object stayed in state 0.
  SetState(hidden, 3);
}

}  // namespace
}  // namespace TessrUtilTesting
