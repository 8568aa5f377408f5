#pragma once

#include <string>
#include <string_view>

#include "lindrel/object.h"

namespace Lindrel {

// A sink for bytes. Failures are exceptions; calls are serialised by the user.
class XERA_EXPORT Writer : public virtual Object {
 public:
  ~Writer() override;

  virtual void Write(const char* data, int length) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;

  // `Write` for a text of any length.
  void WriteText(std::string_view text);
};

// Collects what is written.
class XERA_EXPORT StringWriter : public virtual Writer, public ObjectImpl {
 public:
  void Write(const char* data, int length) override;
  void Close() override {}
  void Flush() override {}

  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

}  // namespace Lindrel
