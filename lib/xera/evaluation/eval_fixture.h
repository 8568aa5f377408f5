#pragma once

// Clusters in a placement database and configuration trees written as short texts, for the evaluator's
// tests, fuzz target and benchmark.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "pendra/mem_pool.h"
#include "xera_config_eval.h"
#include "xera_config_tree.h"
#include "xera_pxdb.h"
#include "xera_pxdb_store.h"

namespace EvalTesting {

inline constexpr uint64_t kMiB = 1ull << 20;
inline constexpr uint64_t kGiB = 1ull << 30;

// A store filled directly: hosts in fault domains, each disk on a host in a disk group whose cache disk
// says whether the group is all flash.
class Cluster {
 public:
  Cluster();
  Cluster(const Cluster&) = delete;
  ~Cluster();

  PxdbHandle* db() const { return db_; }

  // A host in fault domain `faultDomain` (a number; 0 gives a node that names none).
  XeraUuid AddHost(uint32_t faultDomain);
  // A capacity disk of `host`, with a cache disk of its own unless `withCache` is false.
  XeraUuid AddDisk(const XeraUuid& host, bool allFlash = false, bool withCache = true);
  // The disks and hosts of a layout: disk i on host hostOf[i], host j in fault domain domainOf[j] (both by
  // default each its own, numbered from 1).
  void AddLayout(uint32_t disks, std::vector<uint32_t> hostOf = {}, std::vector<uint32_t> domainOf = {});
  void SetHealth(const XeraUuid& object, uint32_t healthFlags);
  void AddComponentObject(const XeraUuid& component, uint64_t physCapacityUsed);
  // Any object under `uuid`, for the tests of objects of the wrong type.
  void AddObject(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner = {});

  const XeraUuid& Disk(size_t index) const { return disks_.at(index); }
  const XeraUuid& Host(size_t index) const { return hosts_.at(index); }

 private:
  PxdbObject* NewObject(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner);

  PxdbHandle* db_ = nullptr;
  std::vector<XeraUuid> hosts_;
  std::vector<XeraUuid> disks_;
  uint64_t nextUuid_ = 1000;
};

inline XeraUuid FaultDomain(uint32_t number) {
  XeraUuid uuid{};
  uuid.bytes[0] = 0xfd;
  uuid.bytes[15] = static_cast<uint8_t>(number);
  uuid.bytes[14] = static_cast<uint8_t>(number >> 8);
  return uuid;
}

// The disk that leaf "C<n>" names, given a cluster's disks (or, without one, numbered disks).
using DiskNames = std::vector<XeraUuid>;
DiskNames NumberedDisks(size_t count);

// A tree of XeraZobEvalNode under a Configuration (CSN 5, SCSN 6) from a text such as
// "R1(C0 C1) W2": R1, R0, R5, R6, RF and CC take a list of children, optionally after s<scope>, and
// leaves are C<disk> (component) or W<disk> (witness) with suffixes: a absent, f failed, n new, r
// resynchronising, x state 3, t transient, v<votes>, g<GiB of address space>, F fast CCP. A component's
// capacity is 0 to its address space (1 GiB by default), and its own fault domain attribute is
// FaultDomain(100 + disk). Stripes take blocks of 1 MiB. Malformed text throws.
XeraConfigTreePtr ParseTree(std::string_view text, const DiskNames& disks);

// The nodes of a tree in walk order.
std::vector<XeraZobConfigNode*> Nodes(XeraZobConfigNode* root);

// A pool on the standard heap.
MemPool* HeapPool();

}  // namespace EvalTesting
