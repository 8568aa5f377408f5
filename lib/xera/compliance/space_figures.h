#pragma once

// The arithmetic of an object's space figures, apart from the reads that give its inputs. Internal to the
// compliance library.

#include <cstdint>

#include "xera_compliance.h"
#include "xera_policy_record.h"

struct Figures {
  uint64_t used = 0;
  uint64_t adjustedUsed = 0;
  uint64_t reserved = 0;

  void Add(const Figures& other) {
    used += other.used;
    adjustedUsed += other.adjustedUsed;
    reserved += other.reserved;
  }
};

// What the components hold, by kind.
struct ComponentSums {
  Figures witnesses;
  Figures transient;
  Figures others;
};

// The object's figures, what its components hold, and the failures that the smaller of its two policies
// tolerates.
struct SpaceInputs {
  Figures object;         // One copy, witnesses left out.
  uint64_t addressSpace;  // Of one copy.
  uint32_t dataParts;     // 0 without a parity group.
  ComponentSums sums;
  uint32_t hostFailures;
  uint32_t subFailures;
  bool prefersCapacity;
};

// Whether the expected policy trades copies for parity: a replica preference that begins with "Capacity", in
// any case. A preference that is present without a text is an empty one.
bool Compliance_PrefersCapacity(const XeraConfigurationPolicy& expected);

// The record. All arithmetic is unsigned and may wrap, the number of copies in 32 bits.
XeraObjectSpaceUsage Compliance_ApportionSpace(const SpaceInputs& in);
