// The what-if decommission query through a directory scope: the storage-control library answers it over
// the scope's compliance handle.

#include "xeralib/what_if.h"
#include "xeraplend/tessr_util.h"

namespace XeraTessrUtil {

NUK_ReturnStatus TessrUtil::QueryWhatIfDecom(const XeraUuid& uuid, XeraWhatIf_DecomResult* result) const {
  return XeraWhatIf_Decom(handles_->complianceHandle, &uuid, result);
}

NUK_ReturnStatus TessrUtil::DestroyWhatIfDecomResult(XeraWhatIf_DecomResult* result) const {
  return XeraWhatIf_DecomDestroy(result);
}

}  // namespace XeraTessrUtil
