/*
 * Ties directory entry types to their record's name, field descriptor, in-memory size and
 * marshalling form in one compile-time table, and lends that table out as a span. Two small
 * templates make the rows: the template argument supplies the size, and the choice of template
 * supplies the form.
 */
#include "records/payload_catalogue.h"

#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace {

using enum TESSREntryType;

// `Record` appears in no parameter, so it can't be deduced and each row has to name it. It must be
// the struct that `desc` describes, since callers allocate `size` bytes and the descriptor's
// offsets reach into them.
template <typename Record>
constexpr XeraPayloadRecord Structure(TESSREntryType type, const char* name, const ExprMshFieldDesc* desc) {
  return {type, name, desc, sizeof(Record), XeraPayloadForm::kStructure};
}

template <typename Record>
constexpr XeraPayloadRecord AttributeList(TESSREntryType type, const char* name,
                                          const ExprMshFieldDesc* desc) {
  return {type, name, desc, sizeof(Record), XeraPayloadForm::kAttributeList};
}

// Row order matters beyond tidiness: the record test compares rows by position, and the fuzz
// target picks one by its first byte modulo the row count. With 20 rows, byte 23 picks row 3,
// NET_INTERFACE; a new row changes what stored inputs select.
constexpr XeraPayloadRecord kRecords[] = {
    Structure<TessrNodeEntry>(NODE, kTessrNodeEntryName, kTessrNodeEntryDesc),
    Structure<TessrDiskEntry>(DISK, kTessrDiskEntryName, kTessrDiskEntryDesc),
    Structure<SubnetEntry>(SUBNET, kSubnetEntryName, kSubnetEntryDesc),
    Structure<NetInterfaceEntry>(NET_INTERFACE, kNetInterfaceEntryName, kNetInterfaceEntryDesc),
    Structure<TessrHealthStatusEntry>(HEALTH_STATUS, kTessrHealthStatusEntryName,
                                      kTessrHealthStatusEntryDesc),
    Structure<TessrYmfsName>(YMFS_NAME, kTessrYmfsNameName, kTessrYmfsNameDesc),
    Structure<TessrKRILObjectEntry>(KRIL_OBJECT, kTessrKRILObjectEntryName, kTessrKRILObjectEntryDesc),
    Structure<TessrDiskUsage>(DISK_USAGE, kTessrDiskUsageName, kTessrDiskUsageDesc),
    Structure<TessrDiskStatus>(DISK_STATUS, kTessrDiskStatusName, kTessrDiskStatusDesc),
    Structure<TessrZobName>(ZOB_NAME, kTessrZobNameName, kTessrZobNameDesc),
    AttributeList<XeraConfigurationPolicy>(POLICY, kXeraConfigurationPolicyName,
                                           kXeraConfigurationPolicyDesc),
    Structure<TessrHAMetadata>(HA_METADATA, kTessrHAMetadataName, kTessrHAMetadataDesc),
    AttributeList<XeraConfigurationPolicyState>(CONFIG_STATUS, kXeraConfigurationPolicyStateName,
                                                kXeraConfigurationPolicyStateDesc),
    Structure<TessrDecomStateEntry>(NODE_DECOM_STATE, kTessrDecomStateEntryName, kTessrDecomStateEntryDesc),
    Structure<TessrNodeUsage>(NODE_USAGE, kTessrNodeUsageName, kTessrNodeUsageDesc),
    Structure<TessrDiskIncoming>(DISK_INCOMING, kTessrDiskIncomingName, kTessrDiskIncomingDesc),
    Structure<TessrNodeFaultDomain>(NODE_FAULT_DOMAIN, kTessrNodeFaultDomainName, kTessrNodeFaultDomainDesc),
    Structure<TessrDecomStateEntry>(DISK_DECOM_STATE, kTessrDecomStateEntryName, kTessrDecomStateEntryDesc),
    Structure<TessrDiscardedComponentsEntry>(DISCARDED_COMPONENTS, kTessrDiscardedComponentsEntryName,
                                             kTessrDiscardedComponentsEntryDesc),
    Structure<TessrDiskOutgoing>(DISK_OUTGOING, kTessrDiskOutgoingName, kTessrDiskOutgoingDesc),
};

}  // namespace

// The span views static storage, so it stays valid for the whole run and callers may keep
// references to its rows.
std::span<const XeraPayloadRecord> XeraPayload_Records() { return kRecords; }
