#pragma once

// The cluster directory follows the host's membership: joining switches it on and leaving switches it
// off, as the kernel's cluster module does. Both return only once this process's directory client, if
// open, has seen the change: after activation its arena is mapped, so the node's entries can be published
// and found; after deactivation every subscription that it had has heard its end, so that a subscription
// made afterwards is a new one and is not refused as one still ending. The client must deliver its events
// on its poll thread: never call these on that thread, or with a lock held that a callback takes.
//
// Without a directory serving the device path there is nothing to switch. Any other failure is logged.
// A host whose directory stayed off could neither publish its entries nor read its decommission state to
// leave again, so a failed activation fails the join; a failed deactivation only leaves the directory on
// until the next join switches it again.
namespace Trunctl::Xera {

// False when the directory is there and refused to go on, or the process's client could not map it.
bool ActivateDirectory();
void DeactivateDirectory();

}  // namespace Trunctl::Xera
