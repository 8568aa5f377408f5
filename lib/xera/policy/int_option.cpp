// Integer options of the kernel's "XERA" group, such as "HftOverride".

#include <atomic>
#include <cstring>
#include <memory>

#include "pendra/log.h"
#include "pendra/qsn.h"
#include "policy_edit.h"

namespace {

constexpr char kOptionGroup[] = "XERA";
constexpr uint32_t kOptionParams = 2;
// Room for the kernel's build date in a signature mismatch.
constexpr size_t kBuildTextSize = 21;

// Set once the interface signature has matched; until then each read checks it again.
std::atomic<bool> signatureChecked{false};

struct ParamListDeleter {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};

bool SignatureMatches() {
  if (signatureChecked.load(std::memory_order_acquire)) {
    return true;
  }
  char kernelBuild[kBuildTextSize] = {};
  const char* libraryBuild = "";
  if (QSN_CheckSig(kernelBuild, sizeof kernelBuild, &libraryBuild) != 0) {
    Log("MD5 signature mismatch with running nukernel built on %s (my build date: %s)", kernelBuild,
        libraryBuild != nullptr ? libraryBuild : "");
    return false;
  }
  signatureChecked.store(true, std::memory_order_release);
  return true;
}

}  // namespace

int32_t XeraPolicy_GetIntOption(const char* name) {
  if (name == nullptr || !SignatureMatches()) {
    return -1;
  }
  const std::unique_ptr<QsnParamList, ParamListDeleter> params(
      QSN_ParamListCreate(kQsnParamListVersion, kOptionParams));
  if (params == nullptr || QSN_ParamListAddString(params.get(), kOptionGroup) != NUK_OK ||
      QSN_ParamListAddString(params.get(), name) != NUK_OK) {
    return -1;
  }
  QsnConfigIntOption option{};
  if (QSN_Get(QSN_NODE_config_intOpts, params.get(), &option, sizeof option) != NUK_OK) {
    return -1;
  }
  return option.value;
}
