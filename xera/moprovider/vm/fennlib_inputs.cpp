// The request list of the object library and the mapping of its results.

#include "fennlib_inputs.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "metadata_internal.h"
#include "pendra/str.h"

namespace Xera::PyTessrUtil {
namespace {

constexpr char kInitInputs[] = "InitFennlibInputs";
constexpr uint32_t kErrnoTimedOut = ETIMEDOUT;  // 110
constexpr uint32_t kErrnoNotFound = ENOENT;     // 2

}  // namespace

FennlibInputs::FennlibInputs(uint32_t size) {
  if (size == 0) {
    return;
  }
  void* memory = calloc(size, sizeof(FennlibRequest) + sizeof(FennlibElement));
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  capacity = size;
  requests = static_cast<FennlibRequest*>(memory);
  elements = reinterpret_cast<FennlibElement*>(requests + size);
}

void FennlibInputs::AddRequest() {
  FennlibElement& element = elements[count];
  requests[count] = {element.uri, FENNLIB_REQUEST_SET_EXT_PARAMS, &element.params, 0};
  ++count;
}

void FennlibInputs::Free() {
  for (uint32_t index = 0; index < capacity; ++index) {
    DDBDestroy(elements[index].params.metadata);
  }
  free(requests);
  count = capacity = 0;
  requests = nullptr;
  elements = nullptr;
}

void SetObjectUri(FennlibElement& element, const std::string& uuidText) {
  Str_Sprintf(element.uri, sizeof element.uri, "xera://%s", uuidText.c_str());
}

MDUtil::MDUtil(const Lindrel::Service::Logger& log) : log_(log) {
  // A library that failed to start refuses the request list, which then fails the call.
  initialised_ = Fennlib_GetErrorType(Fennlib_Init()) == FENNLIB_ERR_SUCCESS;
}

MDUtil::~MDUtil() {
  if (initialised_) {
    Fennlib_Exit();
  }
}

void MDUtil::InitFennlibInputs(const std::map<std::string, Lindrel::Ref<VmMetadataInput>>& inputs,
                               FennlibInputs& list) const {
  try {
    for (const auto& [uuidText, input] : inputs) {
      FennlibElement& element = *list.NextElement();
      SetObjectUri(element, uuidText);
      const Kiv::Vm::MetadataManager::VmMetadata& vm = *input->vmMetadata;
      element.vmIdPointer = vm.vmId.c_str();
      if (input->operation == Kiv::Vm::MetadataManager::VMMETADATAOP_UPDATE) {
        // An update without metadata removes it, as a removal does.
        if (vm.metadata) {
          element.params.metadata = DDBCreate();
          if (element.params.metadata == nullptr) {
            ThrowSystemError("Cannot create the metadata dictionary");
          }
          if (DDBSet(element.params.metadata, FENNLIB_HA_METADATA_KEY, "%s;%s", vm.vmId.c_str(),
                     vm.metadata->c_str()) != 0) {
            ThrowSystemError("Cannot set the metadata of " + vm.vmId);
          }
        }
      } else if (input->operation != Kiv::Vm::MetadataManager::VMMETADATAOP_REMOVE) {
        ThrowInvalidArgument("Unrecognized operation: " + input->operation);
      }
      list.AddRequest();
    }
  } catch (const Lindrel::Exception& failure) {
    log_.Error("MDMgr : %1: Error intializing inputs: %2", kInitInputs, failure.GetMessage());
    FreeFennlibInputs(list);
    throw;
  }
}

void MDUtil::MapFennlibResults(const FennlibInputs& list, Lindrel::Ref<VmMetadataResults>& result) {
  auto results = Lindrel::MakeRef<VmMetadataResults>();
  for (uint32_t index = 0; index < list.count; ++index) {
    const FennlibElement& element = list.elements[index];
    const std::string vmId = element.vmIdPointer != nullptr ? element.vmIdPointer : element.vmId;
    const FennlibError error = list.requests[index].result;
    if (Fennlib_GetErrorType(error) == FENNLIB_ERR_SUCCESS) {
      results->Append(MakeResult(vmId, std::nullopt).Get());
    } else {
      results->Append(MakeResult(vmId, std::nullopt, MapFennlibError(error).Get()).Get());
    }
  }
  result = results;
}

Lindrel::Ref<Quelo::MethodFault> MDUtil::MapFennlibError(FennlibError error) {
  const FennlibErrorType type = Fennlib_GetErrorType(error);
  const auto code = static_cast<uint32_t>(error >> 16);
  if ((type == FENNLIB_ERR_SYSTEM && code == kErrnoTimedOut) || type == FENNLIB_ERR_TIMEOUT) {
    return NewFault<Kiv::Fault::Timedout>();
  }
  if (type == FENNLIB_ERR_SYSTEM && code == kErrnoNotFound) {
    return NewFault<Kiv::Fault::NotFound>();
  }
  return NewFault<Kiv::Fault::VmMetadataOpFailedRetry>();
}

}  // namespace Xera::PyTessrUtil
