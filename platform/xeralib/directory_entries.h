#pragma once

// The entries that this host publishes in the cluster directory, through the process's directory client
// (which the caller starts), owned by the directory's own node:
//
//   node     NODE, NODE_FAULT_DOMAIN, NODE_USAGE and NODE_DECOM_STATE, while the host is a member
//   disk     DISK, DISK_USAGE, DISK_STATUS and HEALTH_STATUS of each disk of a mounted disk group,
//            while the host is a member
//
// PublishHostEntries brings the directory in line with the models: it writes what is missing, rewrites
// a NODE, NODE_FAULT_DOMAIN or DISK entry whose value differs, and removes the entries of disks that are
// no longer in service (with their decommission, incoming and outgoing entries) and, outside a cluster,
// the node's (its NODE_FITNESS too). A disk's other entries exist only beside its DISK entry: they are
// written after it, and it is removed only once they are gone, so that a failure leaves nothing that the next
// call cannot find. Usage, status, health and decommission entries are written only when absent, since others
// keep them current. The models are what the host has, so a write that fails changes nothing in them: it is
// logged, naming the entry and the status, and the next call tries again. Without a running directory client
// there is nothing to bring in line.
//
// Calls are serialised, and each reads the models afresh, so the last one leaves the directory as the
// models are. Call it with no lock of the library held, and never on the directory client's event thread,
// whose outcomes it waits for.
namespace Trunctl::Xera {

// True when the directory holds what the models say (or there is no directory client).
bool PublishHostEntries();

}  // namespace Trunctl::Xera
