/*
 * Makes calls to the host agent run in a logged-in session on top of an inner SOAP adapter. Invoke
 * passes anonymous methods straight on, logs in before another method if no login is recorded, and
 * repeats a call once when the agent answers that the session is not authenticated. LogIn takes
 * the password from the users file, asks the service instance for its session manager and logs in
 * there.
 */
#include "service_login.h"

#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/root.h"
#include "base/unique_fd.h"
#include "kiv/base_types.h"
#include "lindrel/exception.h"
#include "quelo/activation.h"

namespace Pybrel {
namespace {

constexpr const char* kServiceInstanceId = "ServiceInstance";
// The agent refuses a file that anyone but its owner may access; so does its service.
constexpr mode_t kOthersMayAccess = 0077;

struct JsonFree {
  void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

[[noreturn]] void RefuseFile(const std::string& path, const std::string& why) {
  throw Lindrel::InvalidStateException("The host agent's users file " + path + " " + why);
}

// A failure without a fault, or with another kind of fault, gives false, as the cast then yields
// null.
bool IsNotLoggedIn(const Quelo::MethodFault::Exception& failure) {
  return dynamic_cast<const Kiv::Fault::NotAuthenticated*>(failure.GetFault()) != nullptr;
}

}  // namespace

std::string ReadAgentPassword(const std::string& user) {
  const std::string path = Platform::ResolvePath(kAgentUsersPath);
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The checks
  // below and the parser use this one descriptor, so they concern the same file even if the path
  // is replaced meanwhile.
  const Platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    RefuseFile(path, std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat status {};
  if (fstat(fd.Get(), &status) != 0) {
    RefuseFile(path, std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    RefuseFile(path, "is not a file");
  }
  // Any permission bit for group or others refuses the file: 0640 & 0077 leaves 0040, while 0600
  // leaves 0.
  if ((status.st_mode & kOthersMayAccess) != 0) {
    RefuseFile(path, "may be read by others; make it mode 600");
  }
  // The parser's error text quotes no input, so it cannot show a password.
  json_error_t error{};
  // A user listed twice makes the parse fail, instead of one entry silently winning.
  const Json root(json_loadfd(fd.Get(), JSON_REJECT_DUPLICATES, &error));
  if (root == nullptr) {
    RefuseFile(path, "is no JSON at line " + std::to_string(error.line) + ": " + error.text);
  }
  // The entry is borrowed from the root, which must live until the password is copied. A root that
  // is no object and an absent user both give null, which the string test below refuses.
  const json_t* password = json_is_object(root.get()) ? json_object_get(root.get(), user.c_str()) : nullptr;
  if (!json_is_string(password) || json_string_length(password) == 0) {
    RefuseFile(path, "has no password for the user '" + user + "'");
  }
  return {json_string_value(password), json_string_length(password)};
}

ServiceLoginAdapter::ServiceLoginAdapter(Lindrel::Ref<Quelo::SoapStubAdapter> inner,
                                         Lindrel::Service::Logger* logger)
    : inner_(std::move(inner)), logger_(logger) {}

void ServiceLoginAdapter::Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                                 const Quelo::ArgVector& arguments, Quelo::RequestContext* context,
                                 Lindrel::Ref<Quelo::Any>& result) {
  // Comes first, so a closed connection refuses anonymous methods too.
  if (closed_.load()) {
    throw Lindrel::InvalidStateException("The connection to the host agent is closed");
  }
  // Such methods need no session, so they work even when the users file cannot be used.
  if (Quelo::GetPrivilege(*method) == Quelo::kAnonymousPrivilege) {
    inner_->Invoke(target, method, arguments, context, result);
    return;
  }
  if (!loggedIn_.load()) {
    LogIn();
  }
  try {
    inner_->Invoke(target, method, arguments, context, result);
    return;
  } catch (const Quelo::MethodFault::Exception& failure) {
    // Other faults go to the caller unchanged; repeating is right only for a call refused for want
    // of a login.
    if (!IsNotLoggedIn(failure)) {
      throw;
    }
  }
  // The agent has forgotten the session (it expired or was ended): the refused call did nothing, so
  // after a new login it runs once more.
  if (logger_ != nullptr) {
    logger_->Info("The host agent's session of %1 has ended; logging in again", kServiceUser);
  }
  // Cleared before the login, so that if it fails, the next call tries to log in again.
  loggedIn_.store(false);
  LogIn();
  // Stands outside the try block: a second refusal reaches the caller instead of starting a loop.
  inner_->Invoke(target, method, arguments, context, result);
}

void ServiceLoginAdapter::LogIn() {
  try {
    // The file first: a service that cannot log in need not ask the agent anything.
    const std::string password = ReadAgentPassword(kServiceUser);
    Quelo::ManagedType* instanceType = Quelo::GetMoType<Kiv::ServiceInstance>();
    // The stubs use the inner adapter. Through this one, a call that needs a login would enter
    // LogIn again, as the flag is still false.
    const Lindrel::Ref<Quelo::ManagedObject> instance =
        Quelo::CreateStub(instanceType, Quelo::MakeMoRef(instanceType, kServiceInstanceId), inner_, nullptr);
    Lindrel::Ref<Kiv::ServiceInstanceContent> content;
    Lindrel::NarrowToType<Kiv::ServiceInstance>(instance.Get())->RetrieveContent(content);
    if (content == nullptr || content->sessionManager == nullptr) {
      throw Lindrel::InvalidStateException("The host agent names no session manager");
    }
    const Lindrel::Ref<Quelo::ManagedObject> sessions =
        Quelo::CreateStub(Quelo::GetMoType<Kiv::SessionManager>(), content->sessionManager, inner_, nullptr);
    Lindrel::Ref<Kiv::UserSession> session;
    Lindrel::NarrowToType<Kiv::SessionManager>(sessions.Get())->Login(kServiceUser, password, {}, session);
  } catch (const Lindrel::Exception& failure) {
    if (logger_ != nullptr) {
      logger_->Error("Failed to log in to the host agent as %1: %2", kServiceUser, failure);
    }
    // Logged here, then passed on with its own type, so the call that needed the login fails with
    // the cause.
    throw;
  }
  // Reached only after Login has returned without an exception.
  loggedIn_.store(true);
  if (logger_ != nullptr) {
    logger_->Verbose("Logged in to the host agent as %1", kServiceUser);
  }
}

}  // namespace Pybrel
