#pragma once

// The simulated host's kernel values: the files under /var/run/drumel/qsn that the system-information tree's
// stand-in (pendra/qsn.h) reads, written from the host description, /etc/drumel/host.json. Beside the
// "disks" that the storage-control library reads, the description may say:
//
//   {"disks": [{"name": "naa.1", "capacityBytes": 1000000, "store": {
//        "uuid": "...", "type": "data", "formatVersion": 10, "mounted": true, "unusable": false,
//        "components": [{"uuid": "...", "state": 10, "bytesUsed": 4096}],
//        "recoveredComponents": [{"uuid": "...", "state": 10, "recoveredAt": 77, "logSequence": 3}]}}],
//    "kernel": {"options": {"XERA": {"PraxDedupRatio": 250, "HftOverride": 2}},
//               "enforceEncryptedPlacement": true,
//               "statistics": {"/nukModules/tessr/info": {"version": "7.0", "epoch": 3},
//                              "/sched/pcpus/0/stats": {"runTime": 5, "runTimeHisto": [1, 2, 3, 4]}}}}
//
// A disk that says "store" is one of the object store's disks. Its record's name, capacity and isSsd come
// from the disk; the rest of "store" is optional: the UUID defaults to one made from the disk's name, the
// type to "cache" for a flash disk that is not capacity flash and "data" otherwise, the format version to
// 10, mounted to true and unusable to false. Each component's UUID names its instance; its other members,
// and a statistics record's, are the record's fields by name, with arrays by index and nested objects for
// nested structures; a number may also be a text, decimal or "0x" hexadecimal, for a 64-bit field beyond
// JSON's integers. Whatever the description leaves out reads as the kernel's default.

namespace SimHost {

// The description, a path of the host.
inline constexpr char kHostDescriptionPath[] = "/etc/drumel/host.json";

// Replaces the value files (all but the kernel's "signature") with those of the description, and reads
// each back through the tree. Throws std::runtime_error naming what the description gets wrong, such as a
// path that is no node, an option the kernel lacks or a value out of its field's range.
void WriteQsnValues();

}  // namespace SimHost
