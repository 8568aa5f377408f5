#pragma once

// The VM metadata manager: the HA metadata of VMs whose home object lies in the storage cluster. The
// directory publishes it as HA_METADATA entries (read here); the object library stores and removes it on
// the home object under "xera.HAMetaData" (written here). Both hold "<VM identifier>;<metadata>".
//
// Each call answers one result a VM, carrying that VM's own fault when it failed; what fails a whole call
// is thrown as a Quelo::MethodFault exception. `containerIds` are the host's datastores' container
// identifiers, which a VM's home object must lie in. The calls keep no state between them and may run on
// any number of threads at once; each opens its own directory scope (and, for writes, its own
// initialisation of the object library).

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/base_types.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "quelo/array.h"

namespace Xera::PyTessrUtil {

using VmMetadataInput = Kiv::Vm::MetadataManager::VmMetadataInput;
using VmMetadataResult = Kiv::Vm::MetadataManager::VmMetadataResult;
using VmMetadataInputs = Quelo::DataArray<VmMetadataInput>;
using VmMetadataResults = Quelo::DataArray<VmMetadataResult>;
using ContainerIds = std::vector<std::string>;

// The time-out that an update hands the object library when the caller gives none (a value below 1).
inline constexpr int32_t kDefaultMetadataTimeoutMs = 30000;

struct SplitMetadata {
  std::string vmId;
  std::string metadata;
};

// Cuts the stored text at its first ";". A text without one gives the whole text for both parts; a null
// text reads as the empty text.
SplitMetadata SplitHAMetadata(const char* text);

// The container identifier of a datastore URL "/kdfs/volumes/xera:...": the path component after
// "/kdfs/volumes/". Throws Quelo::Fault::InvalidArgument "Bad datastore URL: <url>" for another form.
std::string DsUrlToId(const std::string& url);

// The metadata of each listed VM, in the given order, under the identifier given. Per VM: the mapping's
// fault, NotFound without an entry, VmMetadataInaccessibleFault for an inaccessible home object.
// Throws SystemError when the directory fails or an entry cannot be read.
void RetrieveMetadata(const Lindrel::Service::Logger& log, const std::vector<std::string>& vmIds,
                      const ContainerIds& containerIds, Lindrel::Ref<VmMetadataResults>& result);

// The metadata of every accessible VM in the directory under its stored identifier, narrowed to the
// datastore of `datastoreUrl` unless that is empty. Throws SystemError when the walk fails, and the fault
// of DsUrlToId.
void RetrieveAllMetadata(const Lindrel::Service::Logger& log, const std::string& datastoreUrl,
                         Lindrel::Ref<VmMetadataResults>& result);

// Sets or removes the metadata of the listed VMs (null: none) through the object library, one request
// an object (the last input of an object wins), waiting `timeoutMs` (below 1: the default) for each.
// Results: the library's requests in ascending home object UUID order, then the inputs that failed
// validation in input order. Throws SystemError when the library fails the whole list, InvalidArgument
// when the request list cannot be built.
void UpdateMetadata(const Lindrel::Service::Logger& log, int32_t timeoutMs, const VmMetadataInputs* inputs,
                    const ContainerIds& containerIds, Lindrel::Ref<VmMetadataResults>& result);

// Removes the metadata of every accessible VM in the directory. Throws SystemError when the entries cannot
// be counted or walked, or when the library fails the whole list without a result of its own.
void ClearMetadata(const Lindrel::Service::Logger& log, int32_t timeoutMs,
                   Lindrel::Ref<VmMetadataResults>& result);

}  // namespace Xera::PyTessrUtil
