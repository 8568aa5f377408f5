#include "records/payload_catalogue.h"

#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace {

template <typename Record>
constexpr XeraPayloadRecord Structure(const char* name, const ExprMshFieldDesc* desc) {
  return {name, desc, sizeof(Record), XeraPayloadForm::kStructure};
}

template <typename Record>
constexpr XeraPayloadRecord AttributeList(const char* name, const ExprMshFieldDesc* desc) {
  return {name, desc, sizeof(Record), XeraPayloadForm::kAttributeList};
}

// In the order of the entry types that carry them; the node and disk decommissioning entries share one.
constexpr XeraPayloadRecord kRecords[] = {
    Structure<TessrNodeEntry>(kTessrNodeEntryName, kTessrNodeEntryDesc),
    Structure<TessrDiskEntry>(kTessrDiskEntryName, kTessrDiskEntryDesc),
    Structure<SubnetEntry>(kSubnetEntryName, kSubnetEntryDesc),
    Structure<NetInterfaceEntry>(kNetInterfaceEntryName, kNetInterfaceEntryDesc),
    Structure<TessrHealthStatusEntry>(kTessrHealthStatusEntryName, kTessrHealthStatusEntryDesc),
    Structure<TessrYmfsName>(kTessrYmfsNameName, kTessrYmfsNameDesc),
    Structure<TessrKRILObjectEntry>(kTessrKRILObjectEntryName, kTessrKRILObjectEntryDesc),
    Structure<TessrDiskUsage>(kTessrDiskUsageName, kTessrDiskUsageDesc),
    Structure<TessrDiskStatus>(kTessrDiskStatusName, kTessrDiskStatusDesc),
    Structure<TessrZobName>(kTessrZobNameName, kTessrZobNameDesc),
    AttributeList<XeraConfigurationPolicy>(kXeraConfigurationPolicyName, kXeraConfigurationPolicyDesc),
    Structure<TessrHAMetadata>(kTessrHAMetadataName, kTessrHAMetadataDesc),
    AttributeList<XeraConfigurationPolicyState>(kXeraConfigurationPolicyStateName,
                                                kXeraConfigurationPolicyStateDesc),
    Structure<TessrDecomStateEntry>(kTessrDecomStateEntryName, kTessrDecomStateEntryDesc),
    Structure<TessrNodeUsage>(kTessrNodeUsageName, kTessrNodeUsageDesc),
    Structure<TessrDiskIncoming>(kTessrDiskIncomingName, kTessrDiskIncomingDesc),
    Structure<TessrNodeFaultDomain>(kTessrNodeFaultDomainName, kTessrNodeFaultDomainDesc),
    Structure<TessrDiscardedComponentsEntry>(kTessrDiscardedComponentsEntryName,
                                             kTessrDiscardedComponentsEntryDesc),
    Structure<TessrDiskOutgoing>(kTessrDiskOutgoingName, kTessrDiskOutgoingDesc),
};

}  // namespace

std::span<const XeraPayloadRecord> XeraPayload_Records() { return kRecords; }
