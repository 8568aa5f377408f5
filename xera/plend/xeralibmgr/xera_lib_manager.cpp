// The bridge's creation, its operation lock, and the conventions that its operations share.

#include "xeraplend/xera_lib_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "kiv/base_types.h"
#include "lindrel/format.h"
#include "lindrel/system_factory.h"
#include "pendra/log.h"
#include "quelo/authorization.h"
#include "quelo/soap.h"
#include "quelo/types.h"
#include "xera/storage_host_types.h"

namespace Xerasvc {

using Lindrel::Ref;
using Lindrel::Service::Logger;
using Lindrel::Service::LogLevel;

namespace {

// Provides what the other operations build on: a timed, scoped hold on the operation lock,
// conversion between objects and SOAP text, translation and merging of faults, and uniform log
// lines. It also keeps three process-wide objects: the utility logger, the bridge and the system
// session. CreateXeraManagerImpl fills the bridge's slot once, and until then GetXeraManager
// returns an empty reference. An operation typically holds XeraSynchronized, converts a library
// exception into a fault, and ends in SerializeResultAndFault.
std::mutex gUtilLoggerMutex;
Ref<Logger> gUtilLogger;  // Guarded by gUtilLoggerMutex.

const Quelo::Version* SoapVersion() {
  const Quelo::Version* version = Quelo::FindVersionByIxdalName(kSoapVersion);
  if (version == nullptr) {
    // Output thus depends on the version being loaded; without it, serializing throws instead of
    // producing text.
    throw Trunctl::Lib::Xera::XeraCtlException(Lindrel::Format("API version %1 is not loaded", kSoapVersion));
  }
  return version;
}

template <typename T>
Ref<T> DecodeAs(const std::string& text) {
  Ref<Quelo::Any> decoded = Quelo::DeserializeObjectFromSoap(text);
  T* typed = dynamic_cast<T*>(decoded.Get());
  // Text that decodes to nothing and text of another type both end here, since the cast gives null
  // for each. Callers therefore get a set reference and need no check.
  if (typed == nullptr) {
    Panic_NotReached();
  }
  // The new reference is made while the decoded one still holds the object, so the object outlives
  // this function.
  return Ref<T>(typed);
}

// Works for any fault type that has a device field.
template <typename Fault>
Ref<Quelo::MethodFault> DiskFault(const std::string& device) {
  Ref<Fault> fault = Lindrel::MakeRef<Fault>();
  fault->device = device;
  return fault;
}

}  // namespace

namespace Util {

XeraUtil::XeraUtil(Logger* logger) {
  const std::lock_guard lock(gUtilLoggerMutex);
  // The logger is shared by the whole process, so constructing another instance replaces it and
  // destroying any instance clears it.
  gUtilLogger = logger;
}

XeraUtil::~XeraUtil() {
  const std::lock_guard lock(gUtilLoggerMutex);
  gUtilLogger.Reset();
}

Ref<Logger> XeraUtil::GetLogger() {
  const std::lock_guard lock(gUtilLoggerMutex);
  // The reference is copied under the mutex, so the caller's logger stays alive even if the
  // instance goes away right after. With no instance, the default logger answers.
  return gUtilLogger != nullptr ? gUtilLogger : Ref<Logger>(Logger::sDefaultLogger);
}

}  // namespace Util

// XeraSynchronized

XeraSynchronized::XeraSynchronized(Platform::TimedMutex& lock, const Logger& logger, int seconds)
    : lock_(lock), logger_(logger) {
  // The lock is not re-entrant: a thread that holds it would only wait for itself.
  if (lock_.HeldByCaller()) {
    throw Trunctl::Lib::Xera::XeraCtlException("pthread_mutex_timedlock failed");
  }
  if (!lock_.try_lock_for(std::chrono::seconds(seconds))) {
    if (Logger::IsEnabled(LogLevel::kVerbose)) {
      logger_.Verbose("Exit XeraSynchronized timeout %1", static_cast<const void*>(&lock_));
    }
    // A timeout is a method fault and not a XeraCtlException, so handlers for library errors do
    // not absorb it. As the constructor has not finished, the destructor does not run and nothing
    // is unlocked.
    Lindrel::MakeRef<Kiv::Fault::Timedout>()->Throw();
  }
  holding_ = true;
}

XeraSynchronized::~XeraSynchronized() {
  // Covers the paths that leave by an exception; after Release this does nothing.
  if (holding_) {
    holding_ = false;
    lock_.unlock();
  }
}

void XeraSynchronized::Release() {
  // A second Release, or one from a thread that does not hold the lock, throws instead of
  // unlocking.
  if (!holding_ || !lock_.HeldByCaller()) {
    throw Trunctl::Lib::Xera::XeraCtlException("pthread_mutex_unlock failed");
  }
  // Cleared before unlocking, so the destructor cannot unlock a second time.
  holding_ = false;
  lock_.unlock();
}

// The bridge

XeraManagerImpl::XeraManagerImpl(Logger* logger, std::shared_ptr<Trunctl::Xera::XeraInfo>* library)
    : logger_(logger),
      util_(Lindrel::MakeRef<Util::XeraUtil>(logger)),
      cacheMutex_(Lindrel::System::SystemFactory::GetInstance().CreateMutex("XeraManager.cache")),
      library_(library) {
  // The check is on the pointer to the shared pointer; whether that holds a library is not
  // examined here.
  if (library_ == nullptr) {
    throw Trunctl::Lib::Xera::XeraCtlException("No storage-control library was given");
  }
}

XeraManagerImpl::~XeraManagerImpl() = default;

Ref<XeraManagerImpl>& GetXeraManager() {
  // Never destroyed: the pool's threads may still be inside the bridge while the process runs its exit
  // handlers, as they may be inside the provider that holds it.
  static Ref<XeraManagerImpl>& slot = *new Ref<XeraManagerImpl>();
  return slot;
}

void CreateXeraManagerImpl(Logger* logger, std::shared_ptr<Trunctl::Xera::XeraInfo>* library) {
  logger->Info("CreateXeraManagerImpl instantiating nukernel provider.");
  Ref<XeraManagerImpl>& slot = GetXeraManager();
  // The bridge can be created once per process; a second call panics and does not replace the one
  // in use.
  if (slot != nullptr) {
    Panic("VERIFY %s:%d\n", __FILE__, __LINE__);
  }
  slot = Lindrel::MakeRef<XeraManagerImpl>(logger, library);
  logger->Info("CreateXeraManagerImpl instantiated nukernel provider.");
}

bool InitXeraManager(std::shared_ptr<Trunctl::Xera::XeraInfo>* library) {
  try {
    const Ref<Logger> logger = Logger::sDefaultLogger->CreateLogger("XeraPluginMgr");
    CreateXeraManagerImpl(logger, library);
    // Every exception on the way, including a missing library pointer, comes out as false. The
    // slot is filled only after construction succeeds, so a constructor that throws leaves it
    // empty.
    return true;
  } catch (...) {
    return false;
  }
}

// The SOAP text convention

std::string SerializeSoapText(const Quelo::Any& value) {
  return Quelo::SerializeObjectToSoap(&value, SoapVersion());
}

void SerializeResultAndFault(const Logger& logger, std::string& resultText, std::string& faultText,
                             const Quelo::Any* result, const Quelo::MethodFault* fault) {
  // Looked up before either text is touched, so a missing version throws with both unchanged.
  const Quelo::Version* version = SoapVersion();
  if (result != nullptr) {
    // Text is appended and not assigned, so the caller should pass empty strings to get just this
    // outcome.
    resultText += Quelo::SerializeObjectToSoap(result, version);
  } else {
    logger.Info("No result. Operation failed.");
  }
  if (fault != nullptr) {
    faultText += Quelo::SerializeObjectToSoap(fault, version);
  } else {
    logger.Info("No fault. Operation completed successfully");
  }
}

Ref<Kiv::Host::ScsiDisk> DecodeScsiDisk(const std::string& text) {
  return DecodeAs<Kiv::Host::ScsiDisk>(text);
}

Ref<Kiv::Xera::Host::DiskMapping> DecodeDiskMapping(const std::string& text) {
  return DecodeAs<Kiv::Xera::Host::DiskMapping>(text);
}

// Faults

void ConvertXeraCtlException(const Trunctl::Lib::Xera::XeraCtlException& exception,
                             Ref<Quelo::MethodFault>& fault) {
  using namespace Trunctl::Lib::Xera;
  // The most specific known type decides the fault, and any fault already in the reference is
  // replaced. A partition exception for disk d1 becomes DiskHasPartitions with device d1, while a
  // plain library exception becomes a SystemError with its message as the reason.
  if (const auto* storage = dynamic_cast<const XeraStorageException*>(&exception)) {
    const std::string& disk = storage->GetDiskName();
    const std::string& message = exception.GetMessage();
    if (dynamic_cast<const XeraExceptionHasPartition*>(storage) != nullptr) {
      fault = DiskFault<Kiv::Fault::DiskHasPartitions>(disk);
      return;
    }
    if (dynamic_cast<const XeraExceptionLastRemainingHDD*>(storage) != nullptr) {
      fault = DiskFault<Kiv::Fault::DiskIsLastRemainingNonSSD>(disk);
      return;
    }
    if (dynamic_cast<const XeraExceptionRescanError*>(storage) != nullptr ||
        dynamic_cast<const XeraExceptionRemoveMappingAutoModeEnabled*>(storage) != nullptr ||
        dynamic_cast<const XeraExceptionRemoveDiskAutoModeEnabled*>(storage) != nullptr) {
      // For these three types the device field carries the exception's message and not a disk
      // name.
      fault = DiskFault<Kiv::Fault::XeraDiskFault>(message);
      return;
    }
    if (dynamic_cast<const XeraExceptionIncompatibleDiskMapping*>(storage) != nullptr) {
      fault = DiskFault<Kiv::Fault::XeraIncompatibleDiskMapping>(disk);
      return;
    }
  }
  // Storage exceptions that matched none of the cases above also arrive here.
  Ref<Quelo::Fault::SystemError> systemError = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  systemError->reason = exception.GetMessage();
  fault = systemError;
}

Ref<Quelo::LocalizableMessage> MakeFaultMessage(const std::string& key) {
  Ref<Quelo::LocalizableMessage> message = Lindrel::MakeRef<Quelo::LocalizableMessage>();
  message->key = key;
  return message;
}

void MergeFault(const Quelo::MethodFault* newFault, Ref<Quelo::MethodFault>& accumulated) {
  if (newFault == nullptr) {
    return;
  }
  if (accumulated == nullptr) {
    // The first fault is kept as it is, with its own type, so a lone failure reaches the caller
    // unchanged. The cast is needed because the reference holds a non-const object.
    accumulated = const_cast<Quelo::MethodFault*>(newFault);
    return;
  }
  // Merging builds a new object, because the accumulated fault may also be the error of a single
  // result and must not gain foreign messages. The specific types are lost and only messages carry
  // over: faults with one, none and two messages end as one XeraFault with three.
  Ref<Kiv::Fault::XeraFault> merged = Lindrel::MakeRef<Kiv::Fault::XeraFault>();
  for (const Quelo::MethodFault* source :
       {static_cast<const Quelo::MethodFault*>(accumulated.Get()), newFault}) {
    if (source->faultMessage != nullptr) {
      for (size_t i = 0; i < source->faultMessage->GetSize(); ++i) {
        merged->GetFaultMessage()->Append(source->faultMessage->Get(i));
      }
    }
  }
  accumulated = merged;
}

// Log lines

void LogDiskMapping(const Logger& logger, const Kiv::Xera::Host::DiskMapping* mapping, size_t position) {
  std::string capacity;
  if (mapping->nonSsd != nullptr) {
    for (size_t i = 0; i < mapping->nonSsd->GetSize(); ++i) {
      if (i != 0) {
        capacity += ", ";
      }
      capacity += mapping->nonSsd->Get(i)->canonicalName.value_or("");
    }
  }
  const std::string cache = mapping->ssd != nullptr ? mapping->ssd->canonicalName.value_or("") : "";
  // Cache disk a with capacity disks b and c at position 0 reads "LogDiskMappings: Mapping[0]: {
  // SSD: a, MDs: b, c }". Disks without a name leave an empty place.
  logger.Info("%1: Mapping[%2]: { SSD: %3, MDs: %4 }", "LogDiskMappings", position, cache, capacity);
}

void LogDiskMappings(const Logger& logger, const DiskMappingArray* mappings) {
  if (mappings == nullptr) {
    return;
  }
  for (size_t i = 0; i < mappings->GetSize(); ++i) {
    LogDiskMapping(logger, mappings->Get(i), i);
  }
}

void LogOptional(const Logger& logger, LogLevel level, std::string_view format,
                 const Lindrel::Optional<std::string>& value) {
  // An unset value is shown as a marker, which keeps it apart from a string that is set but empty.
  logger.Log(level, format, value.has_value() ? *value : std::string("<unset>"));
}

// Names of lost disks

bool IsXeraUuidName(std::string_view name) { return name.starts_with(Trunctl::Xera::kLostDiskPrefix); }

std::string XeraUuidFromName(std::string_view name) {
  constexpr size_t kUuidLength = 36;
  // The length must be exactly that of the prefix plus 36 characters, otherwise the result is
  // empty. The characters themselves are not checked to form a UUID.
  if (!IsXeraUuidName(name) || name.size() != Trunctl::Xera::kLostDiskPrefix.size() + kUuidLength) {
    return {};
  }
  return std::string(name.substr(Trunctl::Xera::kLostDiskPrefix.size()));
}

// The session of the internal user

void GetSystemSession(Ref<Lindrel::Session>& session) {
  static Ref<Lindrel::Session> slot;
  // Once a session is installed, every later call returns that one without contacting the server.
  if (Lindrel::Session* made = slot.Load()) {
    session = made;
    return;
  }
  const Ref<Quelo::AuthorizationManager> authorization = Quelo::GetAuthorizationManager();
  const Ref<Quelo::AdapterServer> server = Quelo::GetAdapterServer();
  // Failing here leaves the slot empty, so a later call tries again.
  if (authorization == nullptr || server == nullptr) {
    Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = "Failed to get authorized instance.";
    fault->Throw();
  }
  const Ref<Lindrel::Session> dummy = server->GetSessions()->Create("", nullptr, true);
  Ref<Lindrel::Session> authorized = authorization->AddConnection(dummy->GetId(), "System", "", true);
  if (authorized == nullptr) {
    // The provisional session is ended before throwing, so that failed attempts do not pile up
    // sessions on the server.
    server->GetSessions()->End(dummy->GetId());
    Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = "Failed to add authorized connection.";
    fault->Throw();
  }
  // Two threads may both get this far. The first to install wins, and the other ends its own
  // session and returns the winner's, so all callers share one.
  Lindrel::Session* installed = slot.InstallIfNull(authorized);
  if (installed != authorized.Get()) {
    server->GetSessions()->End(authorized->GetId());
  }
  session = installed;
}

// Counts for log lines

int32_t RuntimeInfoNodeCount(const Kiv::Xera::Host::XeraRuntimeInfo* info) {
  // Missing information counts as zero nodes, so log lines can be written without a check first.
  if (info == nullptr || info->membershipList == nullptr) {
    return 0;
  }
  return static_cast<int32_t>(info->membershipList->GetSize());
}

int32_t HostStatusNodeCount(const Kiv::Xera::Host::ClusterStatus* status) {
  if (status == nullptr || status->memberUuid == nullptr) {
    return 0;
  }
  return static_cast<int32_t>(status->memberUuid->GetSize());
}

}  // namespace Xerasvc
