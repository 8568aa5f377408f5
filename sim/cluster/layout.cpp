/*
 * Builds layout trees by value and lists their leaves. The public constructors set the type and go
 * through two helpers for interior nodes, moving the children in, so a finished tree owns its
 * whole subtree. What a constructor does not set keeps the default from the struct.
 */
#include "simcluster/layout.h"

#include <utility>

namespace SimCluster {

namespace {

Layout Interior(XeraZobNodeType type, std::vector<Layout> children) {
  Layout layout;
  layout.type = type;
  layout.children = std::move(children);
  return layout;
}

Layout Stripe(XeraZobNodeType type, std::vector<Layout> children, uint64_t stripeBlockSize) {
  Layout layout = Interior(type, std::move(children));
  layout.stripeBlockSize = stripeBlockSize;
  return layout;
}

// Visits a node before its children and the children in their order, appending to one shared
// vector.
void CollectLeaves(const Layout& layout, std::vector<const Layout*>* leaves) {
  if (XeraConfig_IsLeafType(layout.type)) {
    leaves->push_back(&layout);
  }
  for (const Layout& child : layout.children) {
    CollectLeaves(child, leaves);
  }
}

}  // namespace

Layout Component(const XeraUuid& disk, uint64_t size) {
  Layout layout;
  layout.type = XeraZobNodeType::kComponent;
  layout.disk = disk;
  layout.size = size;
  return layout;
}

// Size is left at its default of 0, so a witness adds nothing to the object's logical size.
Layout Witness(const XeraUuid& disk) {
  Layout layout;
  layout.type = XeraZobNodeType::kWitness;
  layout.disk = disk;
  return layout;
}

Layout Raid1(std::vector<Layout> children) { return Interior(XeraZobNodeType::kRaid1, std::move(children)); }

Layout Raid0(std::vector<Layout> children, uint64_t stripeBlockSize) {
  return Stripe(XeraZobNodeType::kRaid0, std::move(children), stripeBlockSize);
}

Layout Raid5(std::vector<Layout> children, uint64_t stripeBlockSize) {
  return Stripe(XeraZobNodeType::kRaid5, std::move(children), stripeBlockSize);
}

Layout Raid6(std::vector<Layout> children, uint64_t stripeBlockSize) {
  return Stripe(XeraZobNodeType::kRaid6, std::move(children), stripeBlockSize);
}

Layout RaidF(std::vector<Layout> children) { return Interior(XeraZobNodeType::kRaidF, std::move(children)); }

Layout Concatenation(std::vector<Layout> children) {
  return Interior(XeraZobNodeType::kConcatenation, std::move(children));
}

// The pointers refer into the given layout: they dangle once it is destroyed or a children vector
// in it reallocates.
std::vector<const Layout*> Leaves(const Layout& layout) {
  std::vector<const Layout*> leaves;
  CollectLeaves(layout, &leaves);
  return leaves;
}

}  // namespace SimCluster
