#include "pybrel/soap_service.h"

#include <mutex>

#include "lindrel/exception.h"
#include "pybrel/gil.h"
#include "quelo/activation.h"
#include "quelo/adapter_server.h"
#include "quelo/http.h"

namespace Pybrel {
namespace {

// Leaf locks: neither is held while calling out to Python or waiting for the listener.
struct State {
  std::mutex makerMutex;
  SoapLoginAuthData maker;
  std::mutex listenerMutex;
  Lindrel::Ref<Lindrel::Http::HttpListener> listener;
};

State& GetState() {
  static auto* state = new State();
  return *state;
}

Lindrel::Session& CurrentSession() {
  Quelo::Activation* activation = Quelo::GetCurrentActivation();
  if (activation == nullptr || activation->GetSession() == nullptr) {
    throw Lindrel::InvalidStateException("A login needs the session of a request that this thread serves");
  }
  return *activation->GetSession();
}

// Detaches the session's record and tells it of its end, as the one that detaches it must.
void EndLogin(Lindrel::Session& session) {
  Lindrel::Ref<Lindrel::SessionAuthData> previous = session.GetAuthData();
  if (previous != nullptr) {
    session.SetAuthData(nullptr);
    previous->OnSessionEnd();
  }
}

}  // namespace

void SetSoapLoginAuthData(SoapLoginAuthData maker) {
  GilRelease released;
  State& state = GetState();
  std::lock_guard lock(state.makerMutex);
  state.maker = std::move(maker);
}

uint16_t StartSoapListener(uint16_t port, const std::string& pipePath, const std::string& path) {
  GilRelease released;
  Lindrel::Ref<Quelo::AdapterServer> server = Quelo::GetAdapterServer();
  if (server == nullptr) {
    throw Lindrel::InvalidStateException(
        "There is no adapter server to serve; initialise the management server first");
  }
  State& state = GetState();
  std::lock_guard lock(state.listenerMutex);
  if (state.listener != nullptr) {
    throw Lindrel::InvalidStateException("The SOAP listener runs already");
  }
  Lindrel::Ref<Lindrel::Http::HttpListener> listener =
      pipePath.empty() ? Lindrel::Http::CreateTCPListener(port) : Lindrel::Http::CreatePipeListener(pipePath);
  server->ServeSoap(listener, path, nullptr);
  listener->Start();
  state.listener = listener;
  return listener->GetPort();
}

void StopSoapListener() {
  GilRelease released;
  Lindrel::Ref<Lindrel::Http::HttpListener> listener;
  {
    State& state = GetState();
    std::lock_guard lock(state.listenerMutex);
    listener = std::move(state.listener);
  }
  if (listener != nullptr) {
    listener->Stop();
  }
}

// Python code calls these with the interpreter lock, which they give up before the locks of the maker and
// the session.
void LoginSoapSession(const std::string& userName) {
  if (userName.empty()) {
    throw Lindrel::InvalidArgumentException("A login needs a user name");
  }
  GilRelease released;
  Lindrel::Session& session = CurrentSession();
  SoapLoginAuthData maker;
  {
    State& state = GetState();
    std::lock_guard lock(state.makerMutex);
    maker = state.maker;
  }
  Lindrel::Ref<Lindrel::SessionAuthData> record = maker ? maker(userName, session) : nullptr;
  if (record == nullptr) {
    throw Lindrel::InvalidArgumentException("No module takes SOAP logins, so " + userName + " cannot log in");
  }
  EndLogin(session);
  session.SetAuthData(record);
}

void LogoutSoapSession() {
  GilRelease released;
  EndLogin(CurrentSession());
}

}  // namespace Pybrel
