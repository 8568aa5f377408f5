/*
 * Builds and reads the ordered parameter lists that tell a node's reader which module and
 * instances are meant. Parameters are appended at the end and taken by index from the front, so
 * the order of the add calls is the order of the names down the tree. The caller owns the list
 * from creation to QSN_ParamListDestroy.
 */
#include <new>

#include "base/faults.h"
#include "qsn_schema.h"

QsnParamList* QSN_ParamListCreate(uint32_t version, uint32_t capacity) {
  if (Platform::Faults::Pass("pendra.QSN_ParamListCreate") != 0 || version != kQsnParamListVersion) {
    return nullptr;
  }
  // The capacity is a limit that Append checks, not memory set aside.
  return new (std::nothrow) QsnParamList{capacity, {}};
}

void QSN_ParamListDestroy(QsnParamList* list) { delete list; }

namespace {

NUK_ReturnStatus Append(const char* point, QsnParamList* list, QsnParam param) {
  if (const uint32_t code = Platform::Faults::Pass(point); code != 0) {
    return code;
  }
  if (list->params.size() >= list->capacity) {
    return NUK_LIMIT_EXCEEDED;
  }
  try {
    list->params.push_back(std::move(param));
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

}  // namespace

// The text is copied into the list, so the caller may free its own afterwards.
NUK_ReturnStatus QSN_ParamListAddString(QsnParamList* list, const char* text) {
  if (text == nullptr) {
    return NUK_BAD_PARAM;
  }
  return Append("pendra.QSN_ParamListAddString", list, {QsnParamType::kString, text});
}

NUK_ReturnStatus QSN_ParamListAddInt(QsnParamList* list, int64_t value) {
  return Append("pendra.QSN_ParamListAddInt", list, {QsnParamType::kInt, {}, value});
}

void QSN_ParamListRemoveLastParam(QsnParamList* list) {
  if (!list->params.empty()) {
    list->params.pop_back();
  }
}

uint32_t QSN_ParamListUsedCount(const QsnParamList* list) {
  return static_cast<uint32_t>(list->params.size());
}

// The pointer leads into the list's vector, so adding or removing parameters can invalidate it.
const QsnParam* QSN_ParamListGetParam(const QsnParamList* list, uint32_t index) {
  return index < list->params.size() ? &list->params[index] : nullptr;
}

QsnParamType QSN_ParamGetType(const QsnParam* param) { return param->type; }

const char* QSN_ParamGetString(const QsnParam* param) {
  return param->type == QsnParamType::kString ? param->text.c_str() : nullptr;
}

// A string parameter gives 0, which an integer can also hold; QSN_ParamGetType tells them apart.
int64_t QSN_ParamGetInt(const QsnParam* param) {
  return param->type == QsnParamType::kInt ? param->number : 0;
}
