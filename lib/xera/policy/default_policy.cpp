// Each policy class's default policy, kept as the text form of its attribute list in a file of its own.
// A class without a usable file gets the built-in policy.

#include <cstdio>
#include <new>
#include <string>

#include "exprconv/exprconv.h"
#include "pendra/file_io.h"
#include "pendra/log.h"
#include "xera_policy.h"

namespace {

constexpr char kPolicyPathFormat[] = "/etc/drumel/xera/xera-policy-%s";
constexpr size_t kPolicyPathSize = 2048;
// The text passes to and from the converter in pieces of this size.
constexpr uint32_t kChunkSize = 2048;

constexpr uint32_t kWriteAccess = kFileIOAccessWrite | kFileIOAccessUnlocked;
constexpr uint32_t kReadAccess = kFileIOAccessRead | kFileIOAccessUnlocked;
constexpr uint32_t kPolicyFileMode = 01644;

struct PolicyPath {
  char text[kPolicyPathSize];
};

bool FormatPath(XeraPolicyClass policyClass, PolicyPath* path) {
  const int length =
      std::snprintf(path->text, sizeof path->text, kPolicyPathFormat, XERA_PolicyClassToString(policyClass));
  return length >= 0 && static_cast<size_t>(length) < sizeof path->text;
}

// The converter's output, gathered in memory.
struct TextSink {
  std::string text;
  char chunk[kChunkSize];

  static NUK_ReturnStatus Supply(void* context, char** chunk, uint32_t* size) {
    auto* sink = static_cast<TextSink*>(context);
    *chunk = sink->chunk;
    *size = sizeof sink->chunk;
    return NUK_OK;
  }

  static NUK_ReturnStatus Take(void* context, uint32_t count) {
    auto* sink = static_cast<TextSink*>(context);
    try {
      sink->text.append(sink->chunk, count);
    } catch (const std::bad_alloc&) {
      return NUK_NO_MEMORY;
    }
    return NUK_OK;
  }
};

// The whole text, before the file is touched: a policy that cannot be rendered must not cost the class
// the default it has.
NUK_ReturnStatus RenderPolicy(const void* policy, uint32_t length, std::string* text) {
  TextSink sink;
  const NUK_ReturnStatus status = XeraExprConv_BinToTextCB(policy, length, XeraExprConvFormat::kSpaced,
                                                           TextSink::Supply, TextSink::Take, 0, &sink);
  if (status == NUK_OK) {
    text->swap(sink.text);
  }
  return status;
}

// Opens the policy file for writing, made when missing; a failure is logged.
bool OpenForWriting(const PolicyPath& path, FileIOAction action, FileIODescriptor* file) {
  const FileIOResult opened = FileIO_Create(file, path.text, kWriteAccess, action, kPolicyFileMode);
  if (opened != FileIOResult::kSuccess) {
    Warning("XERA: Error opening or creating policy conf file for writing: %s\n", FileIO_MsgError(opened));
    return false;
  }
  return true;
}

// Replaces the file's content with `text`. A failure part-way leaves a cut file, which reads as no
// default at all.
NUK_ReturnStatus RewriteFile(const PolicyPath& path, const std::string& text) {
  FileIODescriptor file;
  if (!OpenForWriting(path, FileIOAction::kCreate, &file)) {
    return NUK_FAILURE;
  }
  if (!FileIO_Truncate(&file, 0)) {
    Warning("XERA: Error, truncating policy conf file failed\n");
    FileIO_Close(&file);
    return NUK_FAILURE;
  }
  const FileIOResult written = FileIO_Write(&file, text.data(), text.size(), nullptr);
  // A failed close may have lost what was written: it fails the write too.
  const FileIOResult closed = FileIO_Close(&file);
  return written == FileIOResult::kSuccess && closed == FileIOResult::kSuccess ? NUK_OK : NUK_FAILURE;
}

// Hands the converter the file's text a chunk at a time.
struct FileSource {
  FileIODescriptor* file;
  char chunk[kChunkSize];

  static NUK_ReturnStatus Read(void* context, const char** chunk, uint32_t* count) {
    auto* source = static_cast<FileSource*>(context);
    size_t done = 0;
    const FileIOResult result = FileIO_Read(source->file, source->chunk, sizeof source->chunk, &done);
    if (result != FileIOResult::kSuccess && result != FileIOResult::kEndOfFile) {
      return NUK_FAILURE;
    }
    *chunk = source->chunk;
    *count = static_cast<uint32_t>(done);
    return NUK_OK;
  }
};

// NUK_NOT_FOUND, silently, when the class has no file or an empty one.
NUK_ReturnStatus ReadPolicyFile(XeraPolicyClass policyClass, uint32_t* length, void* buffer) {
  PolicyPath path;
  if (!FormatPath(policyClass, &path)) {
    Warning("XERA: Error generating policy conf filename for reading (class: %s)\n",
            XERA_PolicyClassToString(policyClass));
    return NUK_FAILURE;
  }
  FileIODescriptor file;
  if (FileIO_Open(&file, path.text, kReadAccess, FileIOAction::kOpen) != FileIOResult::kSuccess) {
    return NUK_NOT_FOUND;
  }
  if (FileIO_GetSize(&file) <= 0) {
    FileIO_Close(&file);
    return NUK_NOT_FOUND;
  }
  FileSource source{&file, {}};
  const NUK_ReturnStatus status = XeraExprConv_TextToBinCB(FileSource::Read, &source, buffer, length);
  if (status != NUK_OK && status != NUK_BUF_TOO_SMALL) {
    Warning("XERA: Error converting text policy to binary: %s\n", NUK_ReturnStatusToString(status));
  }
  FileIO_Close(&file);
  return status;
}

}  // namespace

NUK_ReturnStatus XERA_SetDefaultPolicy(XeraPolicyClass policyClass, uint32_t length, const void* policy) {
  PolicyPath path;
  if (!FormatPath(policyClass, &path)) {
    Warning("XERA: Error generating policy conf filename for writing (class: %s)\n",
            XERA_PolicyClassToString(policyClass));
    return NUK_FAILURE;
  }
  if (policy == nullptr) {
    return NUK_BAD_PARAM;
  }
  std::string text;
  if (NUK_ReturnStatus status = RenderPolicy(policy, length, &text); status != NUK_OK) {
    return status;
  }
  return RewriteFile(path, text);
}

NUK_ReturnStatus XERA_ClearDefaultPolicy(XeraPolicyClass policyClass) {
  PolicyPath path;
  if (!FormatPath(policyClass, &path)) {
    return NUK_FAILURE;
  }
  FileIODescriptor file;
  if (!OpenForWriting(path, FileIOAction::kCreateEmpty, &file)) {
    return NUK_FAILURE;
  }
  FileIO_Close(&file);
  return NUK_OK;
}

NUK_ReturnStatus XERA_GetDefaultPolicy(XeraPolicyClass policyClass, uint32_t* length, void* buffer) {
  if (length == nullptr) {
    return NUK_BAD_PARAM;
  }
  const uint32_t size = *length;
  if (ReadPolicyFile(policyClass, length, buffer) == NUK_OK) {
    return NUK_OK;
  }
  // Whatever the failed read left in the length, the built-in policy gets the whole buffer.
  *length = size;
  return XERA_CreateFakePolicy(policyClass, length, buffer);
}
