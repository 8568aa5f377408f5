// Any form posted to the object browser's method call is read into arguments or refused on its page; a
// call always gets its result page, and nothing in a form takes the server down. The browser serves a
// stub of every loaded managed type, whose adapter answers each call with a value of its result.
//
// The input's first two bytes pick the method (see fuzz_types.h); the rest is the form, after the
// session's token. The browser's handler is called directly, as the listener would call it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_types.h"
#include "lindrel/exception.h"
#include "quelo/activation.h"
#include "quelo/debug_browse_adapter.h"
#include "quelo/mo_ref.h"
#include "quelo/session.h"
#include "testing_values.h"

namespace {

using Lindrel::Http::HttpHandler;
using Lindrel::Http::HttpRequest;
using Lindrel::Http::HttpResponse;

constexpr std::string_view kService = "/mob";
constexpr std::string_view kCookie = "drumel_browse_session";

// Keeps the route that the browser adds, for the target to call.
class RouteKeeper final : public Lindrel::Http::HttpListener, public Lindrel::ObjectImpl {
 public:
  void AddHandler(std::string /*prefix*/, HttpHandler handler) override { handler_ = std::move(handler); }
  void RemoveHandler(std::string_view /*prefix*/) override { handler_ = nullptr; }
  void Start() override {}
  void Stop() override {}
  bool IsWorkerThread() const override { return false; }
  uint16_t GetPort() const override { return 0; }
  const std::string& GetPath() const override { return path_; }

  HttpResponse Serve(const HttpRequest& request) const {
    HttpResponse response;
    handler_(request, response);
    return response;
  }

 private:
  HttpHandler handler_;
  const std::string path_ = "fuzz";
};

// Every page is the session's form token, so that the target can post.
class TokenPages final : public Quelo::BrowsePages, public Lindrel::ObjectImpl {
 public:
  std::string Login(const Quelo::BrowsePage& page) override { return page.formToken; }
  std::string Object(const Quelo::BrowsePage& page, const Quelo::MoRef& /*target*/,
                     const std::vector<Quelo::BrowseProperty>& /*properties*/,
                     const std::vector<Quelo::BrowseMethod>& /*methods*/) override {
    return page.formToken;
  }
  std::string MethodForm(const Quelo::BrowsePage& page, const Quelo::MoRef& /*target*/,
                         const Quelo::ManagedMethod& /*method*/,
                         const std::vector<Quelo::BrowseParam>& /*params*/,
                         const std::string& /*action*/) override {
    return page.formToken;
  }
  std::string Result(const Quelo::BrowsePage& page, const Quelo::MoRef& /*target*/,
                     const Quelo::ManagedMethod& /*method*/, const std::string& /*result*/,
                     const std::vector<Quelo::BrowseLink>& /*links*/, const std::string& /*fault*/) override {
    return page.formToken;
  }
  std::string NotFound(const Quelo::BrowsePage& page) override { return page.formToken; }
};

// Answers a call with a value made for its result.
class Answerer final : public virtual Quelo::StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const Quelo::MoRef* /*target*/, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& /*arguments*/, Quelo::RequestContext* /*context*/,
              Lindrel::Ref<Quelo::Any>& result) override {
    if (method->ReturnsTask()) {
      result = Lindrel::MakeRef<Quelo::MoRef>("Task", "task-1");
    } else if (method->GetResultType() != nullptr) {
      result = Quelo::Testing::MakeValue(*method->GetResultType(), method->GetResultFlags(), 1);
    }
  }
};

class FuzzLogin final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  std::string GetUserName() const override { return "fuzz"; }
  void OnSessionEnd() override {}
};

class Browser {
 public:
  Browser() {
    for (const Quelo::Type* type : Quelo::FuzzTypes::AllTypes()) {
      if (const auto* managed = dynamic_cast<const Quelo::ManagedType*>(type)) {
        const auto reference = Lindrel::MakeRef<Quelo::MoRef>(managed->GetWireName(), managed->GetName());
        server_->RegisterObject(Quelo::CreateStub(managed, reference.Get(), answerer_.Get(), nullptr).Get());
        roots_.push_back(reference);
      }
    }
    adapter_->SetPages(Lindrel::MakeRef<TokenPages>().Get());
    adapter_->Configure(
        roots_,
        [](const std::string& user, const std::string& password) {
          if (user != "fuzz" || password != "fuzz") {
            return false;
          }
          Quelo::GetCurrentActivation()->GetSession()->SetAuthData(Lindrel::MakeRef<FuzzLogin>().Get());
          return true;
        },
        [](Lindrel::Session* session) { session->SetAuthData(nullptr); },
        [](const std::string& /*id*/, Lindrel::Ref<Quelo::ManagedObject>& /*out*/) { return false; },
        [](Lindrel::Session* session) { return session->IsAuthenticated(); });
    adapter_->Start();
    LogIn();
  }

  // Posts the form to the method of the stub of its type; logs in again when the session has ended.
  void Call(const Quelo::ManagedMethod& method, std::string_view form) {
    HttpRequest request = Request(
        "POST", "/invoke?id=" + Escape(method.GetOwner()->GetName()) + "&name=" + Escape(method.GetName()));
    request.body = "token=" + token_ + "&" + std::string(form);
    HttpResponse response = routes_->Serve(request);
    if (response.status == 303) {
      LogIn();
      request.headers = Lindrel::Http::Headers();
      request.headers.Add("Cookie", cookie_);
      request.body = "token=" + token_ + "&" + std::string(form);
      response = routes_->Serve(request);
    }
    // The object and the method are there and the token is the session's: whatever the form holds, the
    // answer is the result page, with the result or the refusal on it.
    if (response.status != 200) {
      __builtin_trap();
    }
  }

 private:
  static std::string Escape(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      escaped += '%';
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xF];
    }
    return escaped;
  }

  HttpRequest Request(std::string method, std::string_view path) const {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::string(kService) + std::string(path);
    if (!cookie_.empty()) {
      request.headers.Add("Cookie", cookie_);
    }
    return request;
  }

  void LogIn() {
    cookie_.clear();
    HttpRequest login = Request("POST", "/login");
    login.body = "user=fuzz&password=fuzz";
    const HttpResponse accepted = routes_->Serve(login);
    const std::string set = std::string(accepted.headers.Find("Set-Cookie").value_or(""));
    if (accepted.status != 303 || !set.starts_with(kCookie)) {
      __builtin_trap();
    }
    cookie_ = set.substr(0, set.find(';'));
    token_ = routes_->Serve(Request("GET", "/nowhere")).body;
  }

  const Lindrel::Ref<Quelo::AdapterServer> server_ = Quelo::CreateDefaultAdapterServer();
  const Lindrel::Ref<Answerer> answerer_ = Lindrel::MakeRef<Answerer>();
  const Lindrel::Ref<RouteKeeper> routes_ = Lindrel::MakeRef<RouteKeeper>();
  const Lindrel::Ref<Quelo::DebugBrowseAdapter> adapter_ =
      Quelo::CreateDebugBrowseAdapter(nullptr, server_.Get(), routes_.Get(), nullptr, std::string(kService));
  std::vector<Lindrel::Ref<Quelo::MoRef>> roots_;
  std::string cookie_, token_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Browser* const browser = new Browser();
  const Quelo::ManagedMethod* method = Quelo::FuzzTypes::TakeMethod(data, size);
  if (method == nullptr || method->IsProperty()) {
    return 0;
  }
  browser->Call(*method, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
