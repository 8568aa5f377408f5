#include "pendra/qsn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/faults.h"
#include "qsn_stats_types.h"
#include "testing/support.h"

namespace {

constexpr const char* kOptionFolder = "/var/run/drumel/qsn/config/XERA/intOpts/";
constexpr QsnNodeId kEnforceEncryptedPlacement = kQsnModuleRootNode + 1;

struct ParamListDeleter {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};
using ParamListPtr = std::unique_ptr<QsnParamList, ParamListDeleter>;

ParamListPtr Params(const std::vector<std::string>& texts) {
  ParamListPtr list(QSN_ParamListCreate(kQsnParamListVersion, 10));
  for (const std::string& text : texts) {
    EXPECT_EQ(QSN_ParamListAddString(list.get(), text.c_str()), NUK_OK);
  }
  return list;
}

std::vector<std::string> Texts(const QsnParamList* list) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < QSN_ParamListUsedCount(list); ++i) {
    texts.emplace_back(QSN_ParamGetString(QSN_ParamListGetParam(list, i)));
  }
  return texts;
}

NUK_ReturnStatus ReadOption(const std::vector<std::string>& params, QsnConfigIntOption* record) {
  return QSN_Get(QSN_NODE_config_intOpts, Params(params).get(), record, sizeof *record);
}

class Qsn : public ::testing::Test {
 protected:
  Testing::TempRoot root_;
};

TEST_F(Qsn, AnOptionReadsItsFileOrElseItsDefault) {
  QsnConfigIntOption record{};
  ASSERT_EQ(ReadOption({"XERA", "PraxDedupRatio"}, &record), NUK_OK);
  EXPECT_EQ(record.value, 100);
  EXPECT_EQ(record.defaultValue, 100);
  EXPECT_GT(std::string(record.description).size(), 0U);

  Testing::WriteFile(std::string(kOptionFolder) + "PraxDedupRatio", " 250\n");
  ASSERT_EQ(ReadOption({"XERA", "PraxDedupRatio"}, &record), NUK_OK);
  EXPECT_EQ(record.value, 250);
  int32_t atTwelve = 0;
  std::memcpy(&atTwelve, reinterpret_cast<const char*>(&record) + 12, sizeof atTwelve);
  EXPECT_EQ(atTwelve, 250);
  EXPECT_EQ(record.defaultValue, 100);
}

TEST_F(Qsn, ReadsThatTheKernelWouldRefuse) {
  Testing::WriteFile(std::string(kOptionFolder) + "HftOverride", "7");  // Above the option's maximum.
  const struct {
    std::vector<std::string> params;
    size_t size;
    NUK_ReturnStatus expected;
  } cases[] = {
      {{"XERA", "HftOverride"}, sizeof(QsnConfigIntOption), NUK_BAD_PARAM},
      {{"XERA", "NoSuchOption"}, sizeof(QsnConfigIntOption), NUK_NOT_FOUND},
      {{"OTHER", "PraxDedupRatio"}, sizeof(QsnConfigIntOption), NUK_NOT_FOUND},
      {{"XERA", "../XERA"}, sizeof(QsnConfigIntOption), NUK_BAD_PARAM},
      {{"XERA", ""}, sizeof(QsnConfigIntOption), NUK_BAD_PARAM},
      {{"XERA"}, sizeof(QsnConfigIntOption), NUK_BAD_PARAM_COUNT},
      {{"XERA", "PraxDedupRatio", "extra"}, sizeof(QsnConfigIntOption), NUK_BAD_PARAM_COUNT},
      {{"XERA", "PraxDedupRatio"}, sizeof(QsnConfigIntOption) - 1, kQsnDataLengthMismatch},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size);
    EXPECT_EQ(QSN_Get(QSN_NODE_config_intOpts, Params(c.params).get(), buffer.data(), buffer.size()),
              c.expected)
        << testing::PrintToString(c.params);
  }
  QsnConfigIntOption record{};
  EXPECT_EQ(QSN_Get(QSN_NODE_config, Params({"XERA"}).get(), &record, sizeof record), kQsnNoHandler);
  EXPECT_EQ(QSN_Get(4321, nullptr, &record, sizeof record), kQsnBadNode);

  Testing::WriteFile(std::string(kOptionFolder) + "PraxDedupRatio", "12x");
  EXPECT_EQ(ReadOption({"XERA", "PraxDedupRatio"}, &record), NUK_BAD_PARAM);
}

TEST_F(Qsn, AStatisticsRecordReadsItsKeysAndRefusesWhatItCannotHold) {
  constexpr QsnNodeId kTessrInfo = kQsnModuleRootNode + 1;
  constexpr QsnNodeId kTessrStatistics = kQsnModuleRootNode + 2;
  constexpr const char* kInfo = "/var/run/drumel/qsn/nukModules/tessr/info";
  ::Qsn::Stats::TessrInfo info{};
  ASSERT_EQ(QSN_Get(kTessrInfo, Params({"tessr"}).get(), &info, sizeof info), NUK_OK);
  EXPECT_EQ(info.generation, 0U) << "no file reads as zeros";

  Testing::WriteFile(kInfo,
                     "version " + std::string(40, 'v') + "\n\nflags 0XFF\nrole -128\nnodeCount 0x10\n");
  ASSERT_EQ(QSN_Get(kTessrInfo, Params({"tessr"}).get(), &info, sizeof info), NUK_OK);
  EXPECT_EQ(std::string(info.version), std::string(31, 'v'));
  EXPECT_EQ(info.flags, 0xFFU);
  EXPECT_EQ(info.role, -128);
  EXPECT_EQ(info.nodeCount, 16);

  for (const char* line : {"nosuch 1", "role -129", "role 256", "nodeCount 65536", "epoch 1x", "epoch",
                           "version.1 v", "flags.0 1", "nodeCount -"}) {
    Testing::WriteFile(kInfo, line);
    EXPECT_EQ(QSN_Get(kTessrInfo, Params({"tessr"}).get(), &info, sizeof info), NUK_BAD_PARAM) << line;
  }
  ::Qsn::Stats::TessrStatistics statistics{};
  for (const char* line : {"queueDepth.4 1", "queueDepth 1", "queueDepth.-1 1", "queueDepth. 1"}) {
    Testing::WriteFile("/var/run/drumel/qsn/nukModules/tessr/statistics", line);
    EXPECT_EQ(QSN_Get(kTessrStatistics, Params({"tessr"}).get(), &statistics, sizeof statistics),
              NUK_BAD_PARAM)
        << line;
  }
}

TEST_F(Qsn, InstanceFoldersAreNamedOrNumbered) {
  constexpr QsnNodeId kPcpus = 41;
  constexpr QsnNodeId kWorldletObjs = 31;
  for (const char* folder : {"/sched/pcpus/10", "/sched/pcpus/2", "/sched/pcpus/x1", "/sched/pcpus/007",
                             "/worldlets/objs/b", "/worldlets/objs/a"}) {
    Testing::WriteFile(std::string("/var/run/drumel/qsn") + folder + "/stats", "");
  }
  Testing::WriteFile("/var/run/drumel/qsn/worldlets/objs/plain-file", "");
  QsnParamList* listed = nullptr;
  ASSERT_EQ(QSN_GetInstanceListAlloc(kPcpus, Params({}).get(), &listed), NUK_OK);
  const ParamListPtr cpus(listed);
  ASSERT_EQ(QSN_ParamListUsedCount(cpus.get()), 2U);
  EXPECT_EQ(QSN_ParamGetType(QSN_ParamListGetParam(cpus.get(), 0)), QsnParamType::kInt);
  EXPECT_EQ(QSN_ParamGetInt(QSN_ParamListGetParam(cpus.get(), 0)), 2);
  EXPECT_EQ(QSN_ParamGetInt(QSN_ParamListGetParam(cpus.get(), 1)), 10);
  ASSERT_EQ(QSN_GetInstanceListAlloc(kWorldletObjs, Params({}).get(), &listed), NUK_OK);
  const ParamListPtr worldlets(listed);
  EXPECT_EQ(Texts(worldlets.get()), (std::vector<std::string>{"a", "b"}));
}

// Readers find the disk record by its number and raw offsets, or by path and field name; both must land on
// the same bytes.
TEST_F(Qsn, ADiskRecordServesItsOffsetsAndItsNamedFields) {
  constexpr const char* kDisk = "52a3c1f0-0000-4000-8000-00000000000b";
  const std::string folder = std::string("/var/run/drumel/qsn/nukModules/kril/disks/");
  Testing::WriteFile(folder + kDisk + "/info",
                     "name naa.5\ntype data\nformatVersion 4\nmounted 1\nunusable 2\ncapacity 9\n");
  Testing::WriteFile(folder + "1cache/info", "type cache " + std::string(200, 'c') + "\n");

  QsnParamList* listed = nullptr;
  ASSERT_EQ(QSN_GetInstanceListAlloc(QSN_NODE_kril_disks, Params({"kril"}).get(), &listed), NUK_OK);
  const ParamListPtr disks(listed);
  EXPECT_EQ(Texts(disks.get()), (std::vector<std::string>{"1cache", kDisk}));

  std::vector<uint8_t> record(kQsnKrilDiskInfoSize, 0xEE);
  ASSERT_EQ(QSN_Get(QSN_NODE_kril_disks_info, Params({"kril", kDisk}).get(), record.data(), record.size()),
            NUK_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record[kQsnKrilDiskType]), "data");
  EXPECT_EQ(record[kQsnKrilDiskFormatVersion], 4);
  uint32_t mounted = 0;
  std::memcpy(&mounted, &record[kQsnKrilDiskMounted], sizeof mounted);
  EXPECT_EQ(mounted, 1U);
  EXPECT_EQ(record[kQsnKrilDiskUnusable], 2);
  EXPECT_EQ(record[kQsnKrilDiskInfoSize - 1], 0) << "what the file leaves out reads as zeros";

  ASSERT_EQ(QSN_Get(QSN_NODE_kril_disks_info, Params({"kril", "1cache"}).get(), record.data(), record.size()),
            NUK_OK);
  const std::string type(reinterpret_cast<const char*>(&record[kQsnKrilDiskType]));
  EXPECT_EQ(type.size(), kQsnKrilDiskTypeSize - 1) << "a long type is cut, and stays terminated";
  EXPECT_TRUE(type.starts_with("cache c"));
  EXPECT_EQ(record[kQsnKrilDiskFormatVersion], 0);

  EXPECT_EQ(QSN_Get(QSN_NODE_kril_disks_info, Params({"kril", "nosuch"}).get(), record.data(), record.size()),
            NUK_NOT_FOUND);
  EXPECT_EQ(QSN_Get(QSN_NODE_kril_disks_info, Params({"kril", kDisk}).get(), record.data(), 48),
            kQsnDataLengthMismatch);

  // By path: /nukModules/kril/disks/<disk>/info, then the "type" field of its output type.
  QsnModuleId module = 0;
  ASSERT_EQ(QSN_GetModuleIDForModule("kril", &module), NUK_OK);
  QsnNodeInfo* root = nullptr;
  ASSERT_EQ(QSN_NodeInfoLookup(kQsnModuleRootNode, module, &root), NUK_OK);
  QsnNodeInfo* disksNode = nullptr;
  ASSERT_EQ(QSN_ChildNodeLookup(root, module, "disks", &disksNode), NUK_OK);
  EXPECT_EQ(disksNode->node, QSN_NODE_kril_disks);
  EXPECT_TRUE(disksNode->isInstance);
  QsnNodeInfo* infoNode = nullptr;
  ASSERT_EQ(QSN_ChildNodeLookup(disksNode, module, "info", &infoNode), NUK_OK);
  EXPECT_EQ(infoNode->node, QSN_NODE_kril_disks_info);
  EXPECT_EQ(infoNode->dataSize, kQsnKrilDiskInfoSize);
  QsnType* described = nullptr;
  ASSERT_EQ(QSN_LookupOutputTypeOfGet(infoNode->node, module, &described), NUK_OK);
  ASSERT_EQ(described->kind, QsnTypeKind::kStructure);
  EXPECT_EQ(described->size, kQsnKrilDiskInfoSize);
  std::vector<std::pair<std::string, uint32_t>> fields;
  for (uint32_t i = 0; i < described->fieldCount; ++i) {
    fields.emplace_back(described->fields[i].name, described->fields[i].offset);
  }
  const auto typeField =
      std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "type"; });
  ASSERT_NE(typeField, fields.end());
  EXPECT_EQ(typeField->second, kQsnKrilDiskType);
  EXPECT_EQ(described->fields[typeField - fields.begin()].type->size, kQsnKrilDiskTypeSize);
  QSN_ReleaseType(described);
  QSN_NodeInfoRelease(infoNode);
  QSN_NodeInfoRelease(disksNode);
  QSN_NodeInfoRelease(root);
}

TEST_F(Qsn, AModuleNodeIsNamedByItsFirstParameter) {
  constexpr const char* kFile = "/var/run/drumel/qsn/nukModules/xerautil/EnforceEncryptedPlacement";
  uint8_t enforced = 9;
  ASSERT_EQ(QSN_Get(kEnforceEncryptedPlacement, Params({"xerautil"}).get(), &enforced, 1), NUK_OK);
  EXPECT_EQ(enforced, 0) << "a kernel that was never told enforces nothing";
  Testing::WriteFile(kFile, "1\n");
  ASSERT_EQ(QSN_Get(kEnforceEncryptedPlacement, Params({"xerautil"}).get(), &enforced, 1), NUK_OK);
  EXPECT_EQ(enforced, 1);

  Testing::WriteFile(kFile, "256");
  EXPECT_EQ(QSN_Get(kEnforceEncryptedPlacement, Params({"xerautil"}).get(), &enforced, 1), NUK_BAD_PARAM);
  EXPECT_EQ(QSN_Get(kEnforceEncryptedPlacement, Params({"nosuch"}).get(), &enforced, 1), kQsnModuleNotFound);
  EXPECT_EQ(QSN_Get(kEnforceEncryptedPlacement, Params({}).get(), &enforced, 1), NUK_BAD_PARAM_COUNT);
}

TEST_F(Qsn, InstanceListsNameTheGroupsAndTheirOptions) {
  QsnParamList* groups = nullptr;
  ASSERT_EQ(QSN_GetInstanceListAlloc(QSN_NODE_config, Params({}).get(), &groups), NUK_OK);
  EXPECT_EQ(Texts(groups), std::vector<std::string>{"XERA"});
  QSN_ParamListDestroy(groups);

  QsnParamList* options = nullptr;
  ASSERT_EQ(QSN_GetInstanceListAlloc(QSN_NODE_config_intOpts, Params({"XERA"}).get(), &options), NUK_OK);
  EXPECT_EQ(Texts(options), (std::vector<std::string>{"PraxDedupRatio", "HftOverride"}));
  QSN_ParamListDestroy(options);

  EXPECT_EQ(QSN_GetInstanceListAlloc(QSN_NODE_nukModules, nullptr, &options), NUK_BAD_PARAM);
  EXPECT_EQ(options, nullptr);
}

TEST_F(Qsn, NodesDescribeTheirPlaceChildrenAndType) {
  QsnNodeInfo* info = nullptr;
  ASSERT_EQ(QSN_NodeInfoLookup(kQsnRootNode, kQsnCoreModule, &info), NUK_OK);
  QsnNodeInfo* config = nullptr;
  ASSERT_EQ(QSN_ChildNodeLookup(info, kQsnCoreModule, "config", &config), NUK_OK);
  EXPECT_TRUE(config->isInstance);
  EXPECT_FALSE(config->isLeaf);
  EXPECT_EQ(config->dataSize, 0U);
  QsnNodeInfo* missing = nullptr;
  EXPECT_EQ(QSN_ChildNodeLookup(info, kQsnCoreModule, "intOpts", &missing), NUK_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  QSN_NodeInfoRelease(config);
  QSN_NodeInfoRelease(info);

  ASSERT_EQ(QSN_NodeInfoLookup(QSN_NODE_config_intOpts, kQsnCoreModule, &info), NUK_OK);
  EXPECT_STREQ(info->name, "intOpts");
  EXPECT_TRUE(info->isInstance && info->isLeaf);
  EXPECT_EQ(info->dataSize, sizeof(QsnConfigIntOption));
  ASSERT_NE(info->outputType, nullptr);
  QSN_NodeInfoRelease(info);

  QsnType* type = nullptr;
  ASSERT_EQ(QSN_LookupOutputTypeOfGet(QSN_NODE_config_intOpts, kQsnCoreModule, &type), NUK_OK);
  ASSERT_EQ(type->kind, QsnTypeKind::kStructure);
  ASSERT_EQ(type->fieldCount, 6U);
  EXPECT_STREQ(type->fields[3].name, "cur");
  EXPECT_EQ(type->fields[3].offset, 12U);
  EXPECT_STREQ(type->fields[5].type->element->format, "%s");
  QSN_ReleaseType(type);
  EXPECT_EQ(QSN_LookupOutputTypeOfGet(QSN_NODE_config, kQsnCoreModule, &type), kQsnNoHandler);

  QsnNodeId* children = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(QSN_LookupChildren(kQsnRootNode, kQsnCoreModule, &children, &count), NUK_OK);
  ASSERT_EQ(count, 5U);
  EXPECT_EQ(children[0], QSN_NODE_config);
  EXPECT_EQ(children[1], QSN_NODE_nukModules);  // Then worldlets, sched and storage.
  QSN_FreeChildren(children);

  QsnModuleId module = 0;
  ASSERT_EQ(QSN_GetModuleIDForModule("xerautil", &module), NUK_OK);
  ASSERT_EQ(QSN_NodeInfoLookup(kQsnModuleRootNode, module, &info), NUK_OK);
  EXPECT_STREQ(info->name, "xerautil");
  EXPECT_EQ(info->outputType, nullptr) << "a module describes its types only when asked";
  QSN_NodeInfoRelease(info);
  EXPECT_EQ(QSN_GetModuleIDForModule("nosuch", &module), kQsnModuleNotFound);
  EXPECT_EQ(QSN_NodeInfoLookup(kQsnModuleRootNode + 77, module, &info), kQsnBadNode);
}

TEST(QsnParams, ListsKeepTheirCapacityAndKinds) {
  EXPECT_EQ(QSN_ParamListCreate(2, 10), nullptr);
  ParamListPtr list(QSN_ParamListCreate(kQsnParamListVersion, 2));
  ASSERT_EQ(QSN_ParamListAddString(list.get(), "XERA"), NUK_OK);
  ASSERT_EQ(QSN_ParamListAddInt(list.get(), -5), NUK_OK);
  EXPECT_EQ(QSN_ParamListAddInt(list.get(), 6), NUK_LIMIT_EXCEEDED);
  EXPECT_EQ(QSN_ParamListAddString(list.get(), nullptr), NUK_BAD_PARAM);
  const QsnParam* number = QSN_ParamListGetParam(list.get(), 1);
  EXPECT_EQ(QSN_ParamGetType(number), QsnParamType::kInt);
  EXPECT_EQ(QSN_ParamGetInt(number), -5);
  EXPECT_EQ(QSN_ParamGetString(number), nullptr);
  EXPECT_EQ(QSN_ParamListGetParam(list.get(), 2), nullptr);
  QSN_ParamListRemoveLastParam(list.get());
  QSN_ParamListRemoveLastParam(list.get());
  QSN_ParamListRemoveLastParam(list.get());
  EXPECT_EQ(QSN_ParamListUsedCount(list.get()), 0U);

  Platform::Faults::Fail("pendra.QSN_ParamListCreate");
  EXPECT_EQ(QSN_ParamListCreate(kQsnParamListVersion, 1), nullptr);
}

TEST_F(Qsn, TheSignatureIsTheKernelsOnlyWhenItsFileSaysSo) {
  char kernelBuild[21] = "x";
  const char* libraryBuild = nullptr;
  EXPECT_EQ(QSN_CheckSig(kernelBuild, sizeof kernelBuild, &libraryBuild), 0);
  ASSERT_NE(libraryBuild, nullptr);
  EXPECT_STREQ(kernelBuild, libraryBuild);

  Testing::WriteFile("/var/run/drumel/qsn/signature",
                     "0123456789abcdef0123456789abcdef Oct 12 2026 01:02:03 build 7\n");
  EXPECT_NE(QSN_CheckSig(kernelBuild, sizeof kernelBuild, &libraryBuild), 0);
  EXPECT_STREQ(kernelBuild, "Oct 12 2026 01:02:03") << "cut to the buffer";
}

}  // namespace
