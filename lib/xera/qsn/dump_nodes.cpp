/*
 * Turns nodes into JSON members. A print request first gets the node's information and type from
 * the cache, which asks the kernel on a miss, then applies the filter, reads the raw bytes and
 * hands them to a printer that recurses through the type: structures into fields, arrays into
 * elements. Every level checks sizes against the bytes it was given and writes null where they do
 * not fit, so the output keeps its shape. The returned node is borrowed from the cache or from the
 * caller's spare.
 */
#include "dump_nodes.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace QsnDump {
namespace {

bool Contains(Names names, std::string_view name) {
  for (const char* candidate : names) {
    if (name == candidate) {
      return true;
    }
  }
  return false;
}

// The format is matched by its first two characters, so "%s" with anything after it also makes an
// integer array print as one string.
bool IsText(const QsnType& array) {
  const QsnType* element = array.element;
  return element->kind == QsnTypeKind::kInteger && element->format != nullptr &&
         std::strncmp(element->format, "%s", 2) == 0;
}

template <typename T>
T Load(std::span<const uint8_t> data) {
  T value;
  // Fields may sit at any offset, so the bytes are copied out rather than read through a cast
  // pointer that might be misaligned.
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

// Longer field names than this are the type's fault, not a name.
constexpr size_t kFieldNameLimit = 256;

}  // namespace

void Diagnose(const Output& output, int stream, const char* format, ...) {
  // The two standard streams swap when the message would land in the dump: with the dump on
  // descriptor 1, a message for 1 goes to 2.
  if (stream == output.Target()) {
    stream = stream == kStandardOutput ? kStandardError : kStandardOutput;
  }
  va_list arguments;
  va_start(arguments, format);
  vdprintf(stream, format, arguments);
  va_end(arguments);
}

std::string_view BoundedName(const char* name, size_t size) {
  return name != nullptr ? std::string_view(name, strnlen(name, size)) : std::string_view();
}

const KnownNode* NodeCache::Get(QsnNodeId node, QsnModuleId module, KnownNode* spare) {
  // Node 23 goes to bucket 3. The module plays no part in the choice, so the search below has to
  // compare both numbers.
  auto& bucket = buckets_[node % kBuckets];
  for (size_t i = 0; i < bucket.used; ++i) {
    if (bucket.nodes[i]->node == node && bucket.nodes[i]->module == module) {
      return bucket.nodes[i].get();
    }
  }
  KnownNode found;
  found.node = node;
  found.module = module;
  QsnNodeInfo* info = nullptr;
  if (QSN_NodeInfoLookup(node, module, &info) != NUK_OK) {
    return nullptr;
  }
  // Owned from here on, so the early return below releases it.
  found.info.reset(info);
  // This type belongs to the node information; one fetched separately is owned by ownType. Either
  // way the type lives exactly as long as the KnownNode.
  found.type = info->outputType;
  // Only the core tree's nodes describe their data themselves; a node without data needs no type.
  if (info->dataSize != 0 && (module != kQsnCoreModule || found.type == nullptr)) {
    QsnType* type = nullptr;
    if (QSN_LookupOutputTypeOfGet(node, module, &type) != NUK_OK) {
      return nullptr;
    }
    found.ownType.reset(type);
    found.type = type;
  }
  // Nothing is evicted: once a bucket holds 20 nodes, or when memory is short, further nodes go to
  // the spare and are looked up again next time.
  std::unique_ptr<KnownNode> kept(bucket.used < kBucketSize ? new (std::nothrow) KnownNode : nullptr);
  if (kept == nullptr) {
    *spare = std::move(found);
    return spare;
  }
  *kept = std::move(found);
  bucket.nodes[bucket.used] = std::move(kept);
  return bucket.nodes[bucket.used++].get();
}

// Ends the life of every cached node, so pointers that Get returned from the cache must not be
// used afterwards.
void NodeCache::Clear() {
  for (Bucket& bucket : buckets_) {
    for (size_t i = 0; i < bucket.used; ++i) {
      bucket.nodes[i].reset();
    }
    bucket.used = 0;
  }
}

bool NodePrinter::Print(const Request& request) {
  // Must outlive `known`, which may point to it.
  KnownNode spare;
  const KnownNode* known = cache_->Get(request.node, request.module, &spare);
  if (known == nullptr) {
    Diagnose(*output_, kStandardOutput, "Failed to get node info\n");
    return false;
  }
  const std::string_view name = BoundedName(known->info->name, sizeof known->info->name);
  const uint32_t size = known->info->dataSize;
  if (size == 0 || (!request.childFilter.empty() && !Contains(request.childFilter, name))) {
    return false;
  }
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
  // A failed allocation or read does not skip the node: its separator and name are still written,
  // with null as the value, and the result is true.
  const bool read = data != nullptr && QSN_Get(request.node, request.params, data.get(), size) == NUK_OK;
  // Written only after the checks that can skip the node, so a skipped one leaves no stray comma.
  if (request.separator) {
    output_->Text(",");
  }
  if (request.name) {
    output_->Quoted(name);
    output_->Text(": ");
  }
  if (read) {
    PrintValue(known->type, {data.get(), size}, request.excluded);
  } else {
    output_->Text("null");
  }
  return true;
}

// A type that the data cannot hold, or of a kind or size this dump does not know, is null.
void NodePrinter::PrintValue(const QsnType* type, std::span<const uint8_t> data, Names excluded) {
  if (type == nullptr || type->size > data.size()) {
    output_->Text("null");
    return;
  }
  // Data handed down from a structure runs on to that structure's end; cutting it to the type's
  // own size keeps array counts and text within this value.
  data = data.first(type->size);
  switch (type->kind) {
    case QsnTypeKind::kInteger:
      PrintInteger(*type, data);
      return;
    case QsnTypeKind::kArray:
      PrintArray(*type, data, excluded);
      return;
    case QsnTypeKind::kStructure:
      PrintStructure(*type, data, excluded);
      return;
    case QsnTypeKind::kNumber32:
      PrintNumber32(*type, data);
      return;
  }
  output_->Text("null");
}

// Signedness follows the width: one byte of 0xff prints as -1, two bytes of 0xffff as 65535.
void NodePrinter::PrintInteger(const QsnType& type, std::span<const uint8_t> data) {
  switch (type.size) {
    case 1:
      output_->Format("%d", Load<int8_t>(data));
      return;
    case 2:
      output_->Format("%u", Load<uint16_t>(data));
      return;
    case 4:
      output_->Format("%" PRId32, Load<int32_t>(data));
      return;
    case 8:
      output_->Format("%" PRIu64, Load<uint64_t>(data));
      return;
    default:
      output_->Text("null");
  }
}

void NodePrinter::PrintArray(const QsnType& type, std::span<const uint8_t> data, Names excluded) {
  if (type.element == nullptr) {
    output_->Text("null");
    return;
  }
  if (IsText(type)) {
    output_->Quoted(BoundedName(reinterpret_cast<const char*>(data.data()), data.size()));
    return;
  }
  const size_t step = type.element->size;
  // A zero-sized element gives an empty array instead of a division by zero. Leftover bytes are
  // dropped: 10 bytes in steps of 4 give 2 elements.
  const size_t count = step != 0 ? data.size() / step : 0;
  output_->Text("[");
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      output_->Text(", ");
    }
    PrintValue(type.element, data.subspan(i * step, step), excluded);
  }
  output_->Text("]");
}

void NodePrinter::PrintStructure(const QsnType& type, std::span<const uint8_t> data, Names excluded) {
  output_->Text("{");
  // The index cannot decide about the comma, since the first fields may be excluded.
  bool printed = false;
  for (uint32_t i = 0; type.fields != nullptr && i < type.fieldCount; ++i) {
    const QsnField& field = type.fields[i];
    const std::string_view name = BoundedName(field.name, kFieldNameLimit);
    if (Contains(excluded, name)) {
      continue;
    }
    if (printed) {
      output_->Text(", ");
    }
    printed = true;
    output_->Quoted(name);
    output_->Text(" : ");
    // Checked first because subspan past the end is undefined. An offset equal to the size is
    // allowed and leaves an empty span, which PrintValue turns into null for any type with a size.
    if (field.offset > data.size()) {
      output_->Text("null");
      continue;
    }
    // The exclusions stop here: a nested structure prints a field even if it shares an excluded
    // name.
    PrintValue(field.type, data.subspan(field.offset), {});
  }
  output_->Text("}");
}

// The dump's readers take the bare 0x form; 0 prints as 0.
void NodePrinter::PrintNumber32(const QsnType& type, std::span<const uint8_t> data) {
  if (type.size != sizeof(uint32_t)) {
    output_->Text("null");
    return;
  }
  if (type.hex) {
    output_->Format("%#x", Load<uint32_t>(data));
  } else {
    output_->Format("%" PRId32, Load<int32_t>(data));
  }
}

}  // namespace QsnDump
