// The policy of core-dump objects: pinned to one of the host's own data disks, fully provisioned and
// with no failures to tolerate, so that a dump can be written while the cluster is in trouble.

#include <memory>
#include <new>

#include "coredump_disks.h"
#include "pendra/log.h"
#include "xera_policy_edits.h"
#include "xera_policy_profile.h"

void XERA_BuildCoredumpPolicy(uint32_t diskIndex, char** text) {
  if (text == nullptr) {
    return;
  }
  *text = nullptr;
  XeraPolicyEdit::DiskList disks;
  NUK_ReturnStatus status = XeraPolicyEdit::ListLocalDataDisks(&disks);
  if (status != NUK_OK || disks.count == 0) {
    Log(" %s: Failed to get local data disks: %s\n", __func__, NUK_ReturnStatusToString(status));
    return;
  }
  if (diskIndex >= disks.count) {
    return;
  }
  const std::unique_ptr<uint8_t[]> expression(new (std::nothrow) uint8_t[XERA_POLICY_EDIT_ROOM]);
  if (expression == nullptr) {
    Log(" %s: Failed to marshal policy: %s\n", __func__, NUK_ReturnStatusToString(NUK_NO_MEMORY));
    return;
  }
  uint32_t length = XERA_POLICY_EDIT_ROOM;
  status = XeraPolicyEdit::BuildCoredumpExpression(disks.uuids[diskIndex], expression.get(), &length);
  if (status != NUK_OK) {
    Log(" %s: Failed to marshal policy: %s\n", __func__, NUK_ReturnStatusToString(status));
    return;
  }
  status = XERA_XeraExpressionToROTK(expression.get(), length, text);
  if (status != NUK_OK) {
    Log(" %s: Failed to convert policy expression to ROTK: %s\n", __func__, NUK_ReturnStatusToString(status));
    *text = nullptr;
  }
}
