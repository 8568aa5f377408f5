#pragma once

// The error text of one call, which ends up in the caller's out-argument: null, or a text that the caller
// frees with free(). A caller that passed no out-argument gets no text; the object frees it instead.

namespace XeraDp {

class ErrorText {
 public:
  // Clears the caller's text first.
  explicit ErrorText(char** out);
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;
  ~ErrorText();

  // Replaces the text. When memory is short the text is left null: the status still tells.
  [[gnu::format(printf, 2, 3)]] void Set(const char* format, ...);
  // Takes over a text allocated with malloc, such as the daemon's own.
  void Adopt(char* text);
  void Clear() { Adopt(nullptr); }
  bool IsSet() const { return *out_ != nullptr; }
  const char* Get() const { return *out_; }

 private:
  char* own_ = nullptr;
  char** out_;
};

}  // namespace XeraDp
