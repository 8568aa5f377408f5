#pragma once

// The object library's side of the metadata writes: one initialisation of the library a call (MDUtil),
// the request list handed to Fennlib_ListSetExtParams, and the mapping of its per-request results.

#include <cstdint>
#include <map>
#include <string>

#include "fennlib/fennlib.h"
#include "lindrel/logger.h"
#include "moprovider/vm_metadata.h"

namespace Xera::PyTessrUtil {

// One object's element: its URI, its parameter block and the VM it is for (by pointer for updates,
// whose inputs outlive the list; by copy for clears).
struct FennlibElement {
  char uri[64];
  FennlibExtParams params;
  const char* vmIdPointer;
  char vmId[256];
};

// Requests and elements in one zero-filled allocation of `capacity` requests followed by as many
// elements; `count` of them are filled. Frees itself, with every request's dictionary, on every path.
class FennlibInputs {
 public:
  explicit FennlibInputs(uint32_t capacity);
  FennlibInputs(const FennlibInputs&) = delete;
  ~FennlibInputs() { Free(); }

  uint32_t count = 0;
  uint32_t capacity = 0;
  FennlibRequest* requests = nullptr;
  FennlibElement* elements = nullptr;

  // The next free element, or null when the list is full.
  FennlibElement* NextElement() { return count < capacity ? &elements[count] : nullptr; }
  // Fills the request of the next element, which must have its URI, and counts it.
  void AddRequest();
  // Destroys the dictionaries, frees the allocation and clears the header.
  void Free();
};

// Holds one initialisation of the object library for one update or clear. An initialisation that failed
// is not ended: that would end one that another call holds.
class MDUtil {
 public:
  explicit MDUtil(const Lindrel::Service::Logger& log);
  MDUtil(const MDUtil&) = delete;
  ~MDUtil();

  // Fills one request an entry of `inputs` (home object UUID text to input), in map order. A fault
  // raised while filling is logged, the list freed, and the fault thrown again.
  void InitFennlibInputs(const std::map<std::string, Lindrel::Ref<VmMetadataInput>>& inputs,
                         FennlibInputs& list) const;
  // One result a request, in list order.
  static void MapFennlibResults(const FennlibInputs& list, Lindrel::Ref<VmMetadataResults>& result);
  // The fault of a failed request: Timedout, NotFound or VmMetadataOpFailedRetry.
  static Lindrel::Ref<Quelo::MethodFault> MapFennlibError(FennlibError error);
  // Destroys every request's dictionary and frees the list; the list's destructor does the same, and a
  // second call does nothing.
  static void FreeFennlibInputs(FennlibInputs& list) { list.Free(); }

 private:
  const Lindrel::Service::Logger& log_;
  bool initialised_ = false;
};

// The URI of an object: "xera://" and its UUID text.
void SetObjectUri(FennlibElement& element, const std::string& uuidText);

}  // namespace Xera::PyTessrUtil
