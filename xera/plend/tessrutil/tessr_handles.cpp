// The process-wide handles of the directory and compliance libraries.

#include "tessr_handles_slot.h"
#include "tessr_lib.h"
#include "xeraplend/tessr_faults.h"
#include "xeraplend/tessr_util.h"

namespace XeraTessrUtil {
namespace {

// The directory client runs its own poll thread, which delivers subscription and compliance callbacks.
constexpr uint8_t kStartPollThread = 1;

}  // namespace

// Never destroyed: the installed handles live until the process ends.
Lindrel::Ref<TessrHandles>& InstalledTessrHandles() {
  static auto* const installed = new Lindrel::Ref<TessrHandles>();
  return *installed;
}

TessrHandles::TessrHandles() : logger(Lindrel::Service::Logger::sDefaultLogger->CreateLogger("TESSRUtil")) {
  // Another user in the process may be starting the library as well; that is as good as our start.
  const NUK_ReturnStatus directory = TESSR_Initialize(kStartPollThread, nullptr, &directoryHandle);
  if (directory != NUK_OK && directory != NUK_EALREADY) {
    directoryHandle = kNoDirectoryHandle;
    ThrowSystemError(*logger,
                     std::string("Error initializing TESSR: ") + NUK_ReturnStatusToString(directory));
  }
  logger->Trivia("Initialized TESSR library.");

  const NUK_ReturnStatus compliance = XeraCompliance_Init(&complianceHandle);
  if (compliance != NUK_OK) {
    const std::string message =
        std::string("Error initializing XERA Compliance library: ") + NUK_ReturnStatusToString(compliance);
    logger->Error("%1", message);
    TESSR_Deinitialize(directoryHandle);
    directoryHandle = kNoDirectoryHandle;
    ThrowSystemError(message);
  }
  logger->Info("Initialized XERA Compliance library.");
}

TessrHandles::~TessrHandles() {
  XeraCompliance_Deinit(&complianceHandle);
  TESSR_Deinitialize(directoryHandle);
}

TessrUtil::TessrUtil()
    : handles_(InstalledTessrHandles().GetOrCreate([] { return Lindrel::MakeRef<TessrHandles>(); })) {}

}  // namespace XeraTessrUtil
