// The one log line that describes an object.

#include "pendra/log.h"
#include "uuid_log.h"
#include "xera_pxdb.h"

namespace {

void PrintComposite(const PxdbObject& object) {
  const PxdbCompositeInfo& info = *object.info.composite;
  const XeraZobConfigNode* root = info.config;
  const uint64_t csn = root != nullptr ? root->configuration.CSN : 0;
  const uint64_t scsn = root != nullptr ? root->configuration.SCSN : 0;
  Log("PxdbComposite O:" PXDB_UUID_FORMAT " Hlt:%d CSN:%lu proCSN:%lu SCSN:%lu proSCSN:%lu reb %d inCom %d",
      PXDB_UUID_ARGS(object.header.owner), static_cast<int>(object.health.healthFlags), csn, info.proCSN,
      scsn, info.proSCSN, static_cast<int>(info.reb), static_cast<int>(info.inCom));
}

void PrintDisk(const PxdbObject& object) {
  const PxdbDiskInfo& disk = *object.info.disk;
  Log("Disk Object: Hlt:%d eRev:%lu uRev:%lu sRev:%lu iRev:%lu\n",
      static_cast<int>(object.health.healthFlags), disk.eRev, disk.uRev, disk.sRev, disk.iRev);
}

void PrintNode(const PxdbObject& object) {
  const PxdbNodeInfo& node = object.info.node;
  Log("PxdbNode decState:%d nDisks:%d usage:%d", static_cast<int>(node.decomState.decomState),
      static_cast<int>(node.nDisks), static_cast<int>(node.usage.componentsReserved));
}

}  // namespace

void Pxdb_PrintObject(const PxdbObject* object) {
  switch (object->header.type) {
    case PxdbObjectComposite:
      PrintComposite(*object);
      break;
    case PxdbObjectDisk:
      PrintDisk(*object);
      break;
    case PxdbObjectNode:
      PrintNode(*object);
      break;
    case PxdbObjectComponent:
    case PxdbTimeReference:
      break;
    default:
      Log("Object of unkown type\n");
      break;
  }
}
