/*
 * Keeps the messages in one string behind a pointer that stays null until the first append.
 */
#include "pendra/msg_list.h"

#include <cstring>

#include "format.h"

struct MsgList {
  std::string text;
};

void MsgList_Append(MsgList** list, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatV(format, args);
  va_end(args);
  // Newlines go between messages only: "a" and then "b" give "a\nb".
  if (*list == nullptr) {
    *list = new MsgList{message};
  } else {
    (*list)->text += '\n' + message;
  }
}

char* MsgList_ToEnglishString(const MsgList* list) {
  return list != nullptr ? strdup(list->text.c_str()) : nullptr;
}

void MsgList_Free(MsgList* list) { delete list; }
