#include "users.h"

#include <fcntl.h>
#include <jansson.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/root.h"
#include "base/unique_fd.h"

namespace SimHost {
namespace {

constexpr size_t kPasswordBytes = 16;
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOthersMayAccess = 0077;

struct JsonFree {
  void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

std::string NewPassword() {
  std::array<unsigned char, kPasswordBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a password");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string password;
  for (const unsigned char byte : bytes) {
    password += kDigits[byte >> 4];
    password += kDigits[byte & 0xF];
  }
  return password;
}

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot write the users file");
    }
    written += n > 0 ? static_cast<size_t>(n) : 0;
  }
}

// The users of an open file; `path` names it in errors.
Passwords ReadUsers(int fd, const std::string& path) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  }
  if ((status.st_mode & kOthersMayAccess) != 0) {
    throw std::runtime_error(path + ": others may read it; make it mode 600");
  }
  json_error_t error{};
  const Json root(json_loadfd(fd, JSON_REJECT_DUPLICATES, &error));
  if (root == nullptr) {
    throw std::runtime_error(path + ":" + std::to_string(error.line) + ": " + error.text);
  }
  if (!json_is_object(root.get())) {
    throw std::runtime_error(path + ": not an object of user names to passwords");
  }
  Passwords passwords;
  const char* name = nullptr;
  json_t* value = nullptr;
  json_object_foreach(root.get(), name, value) {
    if (!json_is_string(value) || json_string_length(value) == 0 || *name == '\0') {
      throw std::runtime_error(path + ": user '" + name + "' has no password");
    }
    passwords.emplace(name, std::string(json_string_value(value), json_string_length(value)));
  }
  if (passwords.empty()) {
    throw std::runtime_error(path + ": no users");
  }
  return passwords;
}

// Random passwords for the default users, written to a new file at `path`.
Passwords MakeUsers(const std::string& path) {
  Passwords passwords;
  const Json object(json_object());
  for (const char* user : kDefaultUsers) {
    const std::string password = NewPassword();
    passwords.emplace(user, password);
    json_object_set_new(object.get(), user, json_string(password.c_str()));
  }
  const std::unique_ptr<char, decltype(&free)> text(json_dumps(object.get(), JSON_INDENT(2)), &free);
  if (text == nullptr) {
    throw std::runtime_error("cannot write the users as JSON");
  }
  const Platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly));
  if (!fd) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
  }
  WriteAll(fd.Get(), std::string(text.get()) + "\n");
  return passwords;
}

}  // namespace

Passwords LoadOrMakeUsers() {
  const std::filesystem::path file = Platform::ResolvePath(kUsersPath);
  std::filesystem::create_directories(file.parent_path());
  const Platform::UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) {
    return ReadUsers(fd.Get(), file.string());
  }
  if (errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  }
  return MakeUsers(file.string());
}

}  // namespace SimHost
