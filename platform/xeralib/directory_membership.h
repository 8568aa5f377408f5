#pragma once

// The cluster directory follows the host's membership: joining switches it on and leaving switches it
// off, as the kernel's cluster module does. Both return only once this process's directory client, if
// open, has seen the change: after activation its arena is mapped, so the node's entries can be published
// and found; after deactivation every subscription that it had has heard its end, so that a subscription
// made afterwards is a new one and is not refused as one still ending. The client must deliver its events
// on its poll thread: never call these on that thread, or with a lock held that a callback takes.
//
// Without a directory serving the device path there is nothing to switch. Any other failure is logged:
// the membership is the host's, and the directory is brought in line with it at the next change.
namespace Trunctl::Xera {

void ActivateDirectory();
void DeactivateDirectory();

}  // namespace Trunctl::Xera
