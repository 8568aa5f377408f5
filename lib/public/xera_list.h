#pragma once

// A link of an intrusive circular list, or the list's head. Init before use.
struct XeraListLinks {
  XeraListLinks* prev;
  XeraListLinks* next;

  // Makes an empty list, or a link that is in none.
  void Init() { prev = next = this; }
  bool IsEmpty() const { return next == this; }

  // Inserting before the head appends to the list.
  void InsertBefore(XeraListLinks* successor) {
    prev = successor->prev;
    next = successor;
    prev->next = this;
    successor->prev = this;
  }

  void Unlink() {
    prev->next = next;
    next->prev = prev;
    Init();
  }
};
