#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/export.h"

namespace Trunctl::Lib {

// The base of everything that the storage-control libraries throw.
class XERA_EXPORT TrunctlException : public std::exception {
 public:
  explicit TrunctlException(std::string message) : message_(std::move(message)) {}

  const std::string& GetMessage() const { return message_; }
  // The message with whatever else the exception knows.
  virtual std::string GetDetailedMessage() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A text that an address class refuses. It is not a XeraCtlException.
class XERA_EXPORT InvalidAddressException : public TrunctlException {
 public:
  using TrunctlException::TrunctlException;
};

namespace Xera {

// An operation failed or was refused.
class XERA_EXPORT XeraCtlException : public TrunctlException {
 public:
  using TrunctlException::TrunctlException;
};

// A failure that concerns one disk.
class XERA_EXPORT XeraStorageException : public XeraCtlException {
 public:
  XeraStorageException(std::string message, std::string diskName)
      : XeraCtlException(std::move(message)), diskName_(std::move(diskName)) {}

  const std::string& GetDiskName() const { return diskName_; }
  std::string GetDetailedMessage() const override { return GetMessage() + " (disk " + diskName_ + ")"; }

 private:
  std::string diskName_;
};

class XERA_EXPORT XeraExceptionHasPartition : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

// A disk group's only capacity disk cannot be removed by itself.
class XERA_EXPORT XeraExceptionLastRemainingHDD : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

// The device cannot be found.
class XERA_EXPORT XeraExceptionRescanError : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

// These two refuse a removal that automatic claiming would undo.
class XERA_EXPORT XeraExceptionRemoveMappingAutoModeEnabled : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

class XERA_EXPORT XeraExceptionRemoveDiskAutoModeEnabled : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

// The disk is of the wrong kind for its place in the group.
class XERA_EXPORT XeraExceptionIncompatibleDiskMapping : public XeraStorageException {
 public:
  using XeraStorageException::XeraStorageException;
};

}  // namespace Xera
}  // namespace Trunctl::Lib
