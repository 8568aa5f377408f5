// Which storage-policy profile an object has, and which objects a profile has, from the object policy
// cache.

#include <algorithm>
#include <map>

#include "lindrel/logger.h"
#include "xeraplend/xera_system_ex.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::XeraAssociatedObjects;
using Kiv::Xera::Host::XeraAssociatedObjectsResult;
using Kiv::Xera::Host::XeraObjectProfileInfo;

constexpr int32_t kDefaultPageLimit = 1024;
// A generation filter of "any", and the generation of an object without a profile.
constexpr int32_t kAnyGeneration = -1;

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

Lindrel::Ref<XeraObjectProfileInfo> ProfileInfo(const std::string& uuid, const std::string& profileId,
                                                int32_t generation) {
  auto info = Lindrel::MakeRef<XeraObjectProfileInfo>();
  info->xeraObjectUuid = uuid;
  info->rotkProfileId = profileId;
  info->rotkProfileGenerationNum = generation;
  return info;
}

Lindrel::Ref<XeraAssociatedObjects> Generation(const std::string& profileId, int32_t generation) {
  auto element = Lindrel::MakeRef<XeraAssociatedObjects>();
  element->rotkProfileId = profileId;
  element->rotkProfileGenerationNum = generation;
  return element;
}

}  // namespace

void XeraSystemExImpl::GetAssociatedRotkProfile(
    Quelo::Array<std::string>* xeraObjectUuids,
    Lindrel::Ref<Quelo::DataArray<XeraObjectProfileInfo>>& result) {
  cache_->EnsureFilled();
  if (xeraObjectUuids == nullptr || xeraObjectUuids->GetSize() == 0) {
    return;
  }
  const std::vector<std::string>& uuids = xeraObjectUuids->GetValues();
  const std::vector<std::optional<XeraObjProfItem>> items = cache_->FindObjects(uuids);
  auto profiles = Lindrel::MakeRef<Quelo::DataArray<XeraObjectProfileInfo>>();
  for (size_t i = 0; i < uuids.size(); ++i) {
    Log().Trivia("Get object %1 associated profile", uuids[i]);
    const auto& item = items[i];
    profiles->Append(item ? ProfileInfo(uuids[i], item->profileId, item->generation).Get()
                          : ProfileInfo(uuids[i], "", kAnyGeneration).Get());
  }
  result = profiles;
}

void XeraSystemExImpl::GetAssociatedObjects(const std::string& rotkProfileId,
                                            const Lindrel::Optional<int32_t>& rotkGenerationNumber,
                                            const Lindrel::Optional<int32_t>& start,
                                            const Lindrel::Optional<int32_t>& limit,
                                            Lindrel::Ref<XeraAssociatedObjectsResult>& result) {
  const int32_t first = start.value_or(0);
  const int32_t most = limit.value_or(kDefaultPageLimit);
  Log().Trivia("Starting GetAssociatedObjects: rotkProfileId %1,startIdx %2, limitSize %3", rotkProfileId,
               first, most);
  cache_->EnsureFilled();
  const std::vector<XeraObjProfItem> items =
      cache_->FindProfileItems(rotkProfileId, rotkGenerationNumber, first, most);

  auto page = Lindrel::MakeRef<XeraAssociatedObjectsResult>();
  page->data = Lindrel::MakeRef<Quelo::DataArray<XeraAssociatedObjects>>();
  // One element a generation, in the order the generations first come.
  std::map<int32_t, XeraAssociatedObjects*> byGeneration;
  int64_t largestTaken = first;
  for (const XeraObjProfItem& item : items) {
    XeraAssociatedObjects*& element = byGeneration[item.generation];
    if (element == nullptr) {
      const auto added = Generation(rotkProfileId, item.generation);
      page->data->Append(added.Get());
      element = added.Get();
    }
    element->GetXeraObjects()->Append(item.objectUuid);
    largestTaken = std::max<int64_t>(largestTaken, item.sequence);
  }
  if (page->data->GetSize() == 0) {
    page->data->Append(Generation(rotkProfileId, rotkGenerationNumber.value_or(kAnyGeneration)).Get());
  }
  // A full page may have more after it; the next one starts past the last item taken.
  const bool full = static_cast<int64_t>(items.size()) >= most;
  page->offset = full ? static_cast<int32_t>(largestTaken + 1) : -1;
  page->limit = most;
  result = page;
}

}  // namespace Plendsvc
