#pragma once

// The kernel's system-information tree (QSN), read only. A node is a number within a module: the core
// tree is module 0 with its root at node 0; each kernel module's nodes are numbered from its root,
// kQsnModuleRootNode, upward. A node either has children, lists instances (each instance is a parameter
// that the reads below it take), or holds data of a described type.
//
// Reads take a parameter list: first the module's name for a node of a module, then one parameter for
// each instance node on the way down from the root. The calls that take no module number take it from
// that first parameter.
//
// Results are NUK_ReturnStatus values. What a call allocates is the caller's until its release call.
// Every call is thread-safe and passes a fault point of its own name, such as "pendra.QSN_Get", whose code
// becomes the call's failure status. The values come from files under "/var/run/drumel/qsn", which the
// simulated host writes (qsn_schema.h says where each node's value lies and what a missing file means).

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"

using QsnNodeId = uint32_t;
using QsnModuleId = uint32_t;

inline constexpr QsnNodeId kQsnRootNode = 0;
inline constexpr QsnModuleId kQsnCoreModule = 0;
inline constexpr QsnNodeId kQsnModuleRootNode = 5000;

// Nodes of the core tree that callers name directly.
inline constexpr QsnNodeId QSN_NODE_config = 10;
// "/config/<group>/intOpts/<name>": a QsnConfigIntOption, read with the parameters group and name.
inline constexpr QsnNodeId QSN_NODE_config_intOpts = 11;
inline constexpr QsnNodeId QSN_NODE_nukModules = 20;

// The kernel's own failures, from its status space.
inline constexpr NUK_ReturnStatus kQsnModuleNotFound = kNukFailureBase + 193;
inline constexpr NUK_ReturnStatus kQsnNoHandler = kNukFailureBase + 195;  // The node holds no data.
inline constexpr NUK_ReturnStatus kQsnBadNode = kNukFailureBase + 216;
inline constexpr NUK_ReturnStatus kQsnDataLengthMismatch = kNukFailureBase + 290;

// How a node's data is laid out, as the kernel describes it.
enum class QsnTypeKind : uint32_t {
  kInteger = 0,
  kArray = 1,
  kStructure = 2,
  kNumber32 = 3,  // A 32-bit number, shown in hexadecimal when `hex` is set.
};

struct QsnField;

struct QsnType {
  QsnTypeKind kind;
  uint32_t size;           // Bytes.
  const char* format;      // Integers: the display format; "%s" makes an array of them a text.
  const QsnType* element;  // Arrays.
  const QsnField* fields;  // Structures.
  uint32_t fieldCount;
  bool hex;  // kNumber32.
};

struct QsnField {
  const char* name;
  const QsnType* type;
  uint32_t offset;
};

inline constexpr size_t kQsnNameSize = 64;

// What the kernel reports about a node.
struct QsnNodeInfo {
  QsnNodeId node;
  QsnModuleId module;
  bool isInstance;    // Its next path part names an instance, which reads take as a parameter.
  bool isModuleRoot;  // Its next path part names a module.
  bool isLeaf;        // It has no children.
  uint32_t dataSize;  // 0 for a node without data.
  char name[kQsnNameSize];
  // Described here for nodes of the core tree only; ask QSN_LookupOutputTypeOfGet for any node.
  const QsnType* outputType;
};

// The record of an integer option, "/config/<group>/intOpts/<name>".
struct QsnConfigIntOption {
  int32_t min;
  int32_t max;
  int32_t defaultValue;
  int32_t value;  // The option's current value.
  uint32_t hidden;
  char description[512];
};
static_assert(sizeof(QsnConfigIntOption) == 532 && offsetof(QsnConfigIntOption, value) == 12);

// The disks of the read cache and object store, "/nukModules/kril/disks/<disk>", each instance a disk's
// UUID in text form, and a disk's information record, "/nukModules/kril/disks/<disk>/info". Both are read
// with the parameters "kril" and, for the record, the disk.
inline constexpr QsnNodeId QSN_NODE_kril_disks = kQsnModuleRootNode + 12;
inline constexpr QsnNodeId QSN_NODE_kril_disks_info = kQsnModuleRootNode + 13;

// The disk information record is the kernel's; these are the bytes of it that are known. Its output type
// names them ("type", "formatVersion", "mounted", "unusable"), beside the device's identity at its start.
inline constexpr size_t kQsnKrilDiskInfoSize = 5824;
inline constexpr size_t kQsnKrilDiskType = 256;  // A text, such as "cache" or "data", NUL-terminated.
inline constexpr size_t kQsnKrilDiskTypeSize = 128;
inline constexpr size_t kQsnKrilDiskFormatVersion = 384;  // u8.
inline constexpr size_t kQsnKrilDiskMounted = 387;        // u32, unaligned: 1 while the disk is mounted.
inline constexpr size_t kQsnKrilDiskUnusable = 5302;      // u8: non-zero when the disk cannot serve.

// Below a disk, the object components stored on it, "/nukModules/kril/disks/<disk>/components/<component>"
// and those that its log recovered, ".../recoveredComponents/<component>", each with its record at "info":
// a structure whose fields "uuid" (text) and "state" (u32) the health checks read, nested in the record of
// a recovered component. Read with the parameters "kril", the disk and the component.

enum class QsnParamType : uint32_t {
  kString = 1,
  kInt = 2,
};

struct QsnParam;
struct QsnParamList;

// Node information, in memory that QSN_NodeInfoRelease frees. Node 0 of module 0 is the root, node
// kQsnModuleRootNode of a module that module's root. kQsnBadNode for a node that does not exist.
XERA_EXPORT NUK_ReturnStatus QSN_NodeInfoLookup(QsnNodeId node, QsnModuleId module, QsnNodeInfo** info);
// The child of that name; NUK_NOT_FOUND when there is none.
XERA_EXPORT NUK_ReturnStatus QSN_ChildNodeLookup(const QsnNodeInfo* parent, QsnModuleId module,
                                                 const char* name, QsnNodeInfo** child);
// Ignores null.
XERA_EXPORT void QSN_NodeInfoRelease(QsnNodeInfo* info);

// kQsnModuleNotFound for a module that is not loaded.
XERA_EXPORT NUK_ReturnStatus QSN_GetModuleIDForModule(const char* name, QsnModuleId* module);

// The type of the node's data, in memory that QSN_ReleaseType frees; kQsnNoHandler for a node without data.
XERA_EXPORT NUK_ReturnStatus QSN_LookupOutputTypeOfGet(QsnNodeId node, QsnModuleId module, QsnType** type);
// Ignores null.
XERA_EXPORT void QSN_ReleaseType(QsnType* type);

// The numbers of the node's children, in memory that QSN_FreeChildren frees (null when there are none).
XERA_EXPORT NUK_ReturnStatus QSN_LookupChildren(QsnNodeId node, QsnModuleId module, QsnNodeId** children,
                                                uint32_t* count);
XERA_EXPORT void QSN_FreeChildren(QsnNodeId* children);

// A list of at most `capacity` parameters; `version` must be kQsnParamListVersion. Null on failure.
inline constexpr uint32_t kQsnParamListVersion = 1;
XERA_EXPORT QsnParamList* QSN_ParamListCreate(uint32_t version, uint32_t capacity);
// Ignores null.
XERA_EXPORT void QSN_ParamListDestroy(QsnParamList* list);
// NUK_LIMIT_EXCEEDED when the list is full; NUK_BAD_PARAM for a null text.
XERA_EXPORT NUK_ReturnStatus QSN_ParamListAddString(QsnParamList* list, const char* text);
XERA_EXPORT NUK_ReturnStatus QSN_ParamListAddInt(QsnParamList* list, int64_t value);
// Does nothing to an empty list.
XERA_EXPORT void QSN_ParamListRemoveLastParam(QsnParamList* list);
XERA_EXPORT uint32_t QSN_ParamListUsedCount(const QsnParamList* list);
// Null past the end. The parameter lives as long as it stays in the list.
XERA_EXPORT const QsnParam* QSN_ParamListGetParam(const QsnParamList* list, uint32_t index);
XERA_EXPORT QsnParamType QSN_ParamGetType(const QsnParam* param);
// Null for a parameter that is no text.
XERA_EXPORT const char* QSN_ParamGetString(const QsnParam* param);
// 0 for a parameter that is no number.
XERA_EXPORT int64_t QSN_ParamGetInt(const QsnParam* param);

// The instances of an instance node, as a list of parameters that QSN_ParamListDestroy frees. `params`
// are those of the node itself (module and the instances above it).
XERA_EXPORT NUK_ReturnStatus QSN_GetInstanceListAlloc(QsnNodeId node, const QsnParamList* params,
                                                      QsnParamList** instances);

// Reads the node's data into `buffer`, which must be exactly as large as the data
// (kQsnDataLengthMismatch otherwise). NUK_BAD_PARAM_COUNT when the parameters do not match the node's
// place; NUK_NOT_FOUND for an instance that does not exist; NUK_BAD_PARAM for a value the kernel cannot
// have written.
XERA_EXPORT NUK_ReturnStatus QSN_Get(QsnNodeId node, const QsnParamList* params, void* buffer, size_t size);

// Compares the interface signature that this library was built against with the running kernel's.
// 0 when they agree. Otherwise non-zero, with the kernel's build text in `kernelBuild` (cut to `size`
// bytes, NUL included). `libraryBuild`, which may be null, gets this library's constant build text.
XERA_EXPORT int QSN_CheckSig(char* kernelBuild, size_t size, const char** libraryBuild);
