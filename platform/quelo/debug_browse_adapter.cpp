#include "quelo/debug_browse_adapter.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <thread>

#include "lindrel/format.h"
#include "lindrel/xml.h"
#include "quelo/mo_ref.h"
#include "quelo/runtime_fault.h"
#include "quelo/soap.h"
#include "soap_value_io.h"
#include "text_form.h"

namespace Quelo {
namespace {

constexpr std::string_view kBrowseCookieName = "drumel_browse_session";
constexpr std::string_view kTokenKey = "browse.formToken";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr int kOk = 200;
constexpr int kSeeOther = 303;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr size_t kTokenBytes = 16;

using Lindrel::Http::HttpRequest;
using Lindrel::Http::HttpResponse;

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw Lindrel::IOException("No random bytes for a form token");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : random) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// "%41+b" is "A b": the escapes of forms and queries.
std::string Unescape(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      plain += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      plain += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      plain += c;
    }
  }
  return plain;
}

std::string Escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xF];
    }
  }
  return escaped;
}

using Form = std::map<std::string, std::string, std::less<>>;

Form ParseForm(std::string_view text) {
  Form form;
  while (!text.empty()) {
    const size_t end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = pair.find('=');
    form.emplace(Unescape(pair.substr(0, equals)),
                 equals == std::string_view::npos ? std::string() : Unescape(pair.substr(equals + 1)));
  }
  return form;
}

std::string Get(const Form& form, std::string_view key) {
  const auto found = form.find(key);
  return found == form.end() ? std::string() : found->second;
}

// The per-session token that every form carries, so that no other site can post in a user's name.
class FormToken final : public Lindrel::SessionObject, public Lindrel::ObjectImpl {
 public:
  FormToken() : value(RandomHex(kTokenBytes)) {}
  const std::string value;
};

// Every method and property of a type and its bases.
std::vector<const ManagedMethod*> AllMethods(const ManagedType* type) {
  std::vector<const ManagedMethod*> methods;
  while (type != nullptr) {
    for (const auto& method : type->GetMethods()) {
      methods.push_back(method.get());
    }
    const TypeInfo* base = type->GetManagedInfo().base;
    type = base != nullptr ? dynamic_cast<const ManagedType*>(ResolveType(base)) : nullptr;
  }
  return methods;
}

class Adapter final : public DebugBrowseAdapter, public Lindrel::ObjectImpl {
 public:
  Adapter(Lindrel::Service::Logger* logger, AdapterServer* server, Lindrel::Http::HttpListener* listener,
          std::string serviceName)
      : logger_(logger != nullptr ? logger : Lindrel::Service::Logger::sDefaultLogger),
        server_(server),
        listener_(listener),
        serviceName_(std::move(serviceName)) {
    while (serviceName_.size() > 1 && serviceName_.back() == '/') {
      serviceName_.pop_back();
    }
  }

  ~Adapter() override {
    Stop();
    if (!stopper_.joinable()) {
      return;
    }
    // The stopper holds a reference while it runs, so the last one may be its own.
    if (stopper_.get_id() == std::this_thread::get_id()) {
      stopper_.detach();
    } else {
      stopper_.join();
    }
  }

  void Configure(const std::vector<Lindrel::Ref<MoRef>>& roots, LoginFn login, LogoutFn logout,
                 LookupFn lookup, IsAuthenticatedFn isAuthenticated) override {
    if (!login || !logout || !lookup || !isAuthenticated || roots.empty()) {
      throw Lindrel::InvalidArgumentException("The browser needs a root and all four callbacks");
    }
    const std::lock_guard lock(mutex_);
    roots_ = roots;
    login_ = std::move(login);
    logout_ = std::move(logout);
    lookup_ = std::move(lookup);
    isAuthenticated_ = std::move(isAuthenticated);
  }

  void SetPages(BrowsePages* pages) override {
    const std::lock_guard lock(mutex_);
    pages_ = pages;
  }

  void SetReferenceLookup(ReferenceLookupFn lookup) override {
    const std::lock_guard lock(mutex_);
    referenceLookup_ = std::move(lookup);
  }

  void Start() override {
    {
      const std::lock_guard lock(mutex_);
      if (!login_ || pages_ == nullptr) {
        throw Lindrel::InvalidStateException("The browser is not configured");
      }
    }
    // The route holds the adapter, so it goes in only once the listener runs: an adapter whose start
    // failed is held by nothing, and a second start leaves the first one's route alone.
    listener_->Start();
    Lindrel::Ref<Adapter> self(this);
    listener_->AddHandler(serviceName_, [self](const HttpRequest& request, HttpResponse& response) {
      self->Serve(request, response);
    });
    logger_->Info("Browser serving %1 at %2", serviceName_,
                  listener_->GetPath().empty() ? Lindrel::Format("port %1", listener_->GetPort())
                                               : listener_->GetPath());
  }

  void Stop() override {
    if (stopped_.exchange(true)) {
      return;
    }
    try {
      StopListener();
    } catch (const Lindrel::InvalidStateException&) {
      // On one of the browser's own threads: the listener waits for this very handler, so another thread
      // stops it once the handler has returned.
      Lindrel::Ref<Adapter> self(this);
      stopper_ = std::thread([self] { self->StopListener(); });
    }
  }

 private:
  void StopListener() {
    listener_->Stop();
    listener_->RemoveHandler(serviceName_);
    EndSessions();
  }

  // Each logged-in session is logged out as its user would.
  void EndSessions() {
    LogoutFn logout;
    {
      const std::lock_guard lock(mutex_);
      logout = logout_;
    }
    std::vector<Lindrel::Ref<Lindrel::Session>> open;
    {
      const std::lock_guard lock(mutex_);
      open.swap(open_);
    }
    for (const auto& session : open) {
      if (session->IsAuthenticated() && logout) {
        CallQuietly([&] { logout(session.Get()); });
      }
    }
    sessions_->EndAll();
  }

  void CallQuietly(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& failure) {
      logger_->Warning("Browser callback failed: %1", failure.what());
    } catch (...) {
      logger_->Warning("Browser callback failed");
    }
  }

  // The route: the path under the service name.
  void Serve(const HttpRequest& request, HttpResponse& response) {
    const std::string_view path = request.GetPath().substr(serviceName_.size());
    const std::string_view query =
        request.target.find('?') == std::string::npos
            ? std::string_view()
            : std::string_view(request.target).substr(request.target.find('?') + 1);
    const bool post = request.method == "POST";
    if (!post && request.method != "GET") {
      response.status = kMethodNotAllowed;
      response.headers.Add("Allow", "GET, POST");
      return;
    }
    const Lindrel::Ref<Lindrel::Session> session = SessionOf(request);
    if (path == "/login") {
      post ? Login(request, response) : Page(response, kOk, Pages()->Login(View(session.Get(), "")));
      return;
    }
    if (session == nullptr || !IsAuthenticated(session.Get())) {
      Redirect(response, "/login");
      return;
    }
    if (path.empty() || path == "/") {
      Redirect(response, "/object?id=" + Escape(Roots().front()->GetValue()));
    } else if (path == "/logout" && post) {
      Logout(*session, request, response);
    } else if (path == "/object" && !post) {
      ShowObject(*session, ParseForm(query), response);
    } else if (path == "/method" && !post) {
      ShowMethod(*session, ParseForm(query), response);
    } else if (path == "/invoke" && post) {
      Invoke(*session, request, response);
    } else {
      Page(response, kNotFound, Pages()->NotFound(View(session.Get(), "No such page")));
    }
  }

  Lindrel::Ref<Lindrel::Session> SessionOf(const HttpRequest& request) {
    // Logins that idled out end now, also those whose callers never come back.
    sessions_->Expire();
    const auto cookie = request.FindCookie(kBrowseCookieName);
    return cookie ? sessions_->Find(*cookie) : nullptr;
  }

  bool IsAuthenticated(Lindrel::Session* session) {
    IsAuthenticatedFn check;
    {
      const std::lock_guard lock(mutex_);
      check = isAuthenticated_;
    }
    return check(session);
  }

  void Login(const HttpRequest& request, HttpResponse& response) {
    const Form form = ParseForm(request.body);
    const std::string user = Get(form, "user");
    auto session = sessions_->Create(request.clientAddress, request.binding.Get());
    LoginFn login;
    {
      const std::lock_guard lock(mutex_);
      login = login_;
    }
    bool accepted = false;
    {
      // The login runs as a call of the session, so that it can attach its record to it.
      const auto activation = Lindrel::MakeRef<Activation>(nullptr, nullptr, ArgVector(), nullptr, session);
      const ActivationOnStack current(activation.Get());
      CallQuietly([&] { accepted = login(user, Get(form, "password")); });
    }
    if (!accepted) {
      sessions_->End(session->GetId());
      Page(response, kForbidden, Pages()->Login(View(nullptr, "Login failed")));
      return;
    }
    session->SetObject(std::string(kTokenKey), Lindrel::MakeRef<FormToken>().Get());
    {
      const std::lock_guard lock(mutex_);
      // Sessions that idled out or made room ended without a logout; they need none at the stop either.
      std::erase_if(open_, [](const auto& each) { return each->IsEnded(); });
      open_.push_back(session);
    }
    response.headers.Add("Set-Cookie", Lindrel::Format("%1=%2; Path=%3; HttpOnly; SameSite=Strict",
                                                       kBrowseCookieName, session->GetId(), serviceName_));
    Redirect(response, "/");
  }

  void Logout(Lindrel::Session& session, const HttpRequest& request, HttpResponse& response) {
    if (!TokenMatches(session, ParseForm(request.body))) {
      Page(response, kForbidden, Pages()->NotFound(View(&session, "The form is stale; reload the page")));
      return;
    }
    LogoutFn logout;
    {
      const std::lock_guard lock(mutex_);
      logout = logout_;
      std::erase_if(open_, [&](const auto& each) { return each.Get() == &session; });
    }
    CallQuietly([&] { logout(&session); });
    sessions_->End(session.GetId());
    response.headers.Add("Set-Cookie",
                         Lindrel::Format("%1=; Path=%2; Max-Age=0", kBrowseCookieName, serviceName_));
    Redirect(response, "/login");
  }

  static bool TokenMatches(const Lindrel::Session& session, const Form& form) {
    const auto token = Lindrel::NarrowToType<FormToken>(session.GetObject(kTokenKey).Get());
    const std::string given = Get(form, "token");
    return token != nullptr && given.size() == token->value.size() &&
           CRYPTO_memcmp(given.data(), token->value.data(), given.size()) == 0;
  }

  // An object that a page names, and whether another server serves it.
  struct Target {
    Lindrel::Ref<ManagedObject> object;
    bool elsewhere = false;
  };

  // The object of an identifier: the adapter server's, else the lookup callback's.
  Lindrel::Ref<ManagedObject> FindServed(const std::string& id) {
    if (Lindrel::Ref<ManagedObject> object = server_->LookupObject(id)) {
      return object;
    }
    LookupFn lookup;
    {
      const std::lock_guard lock(mutex_);
      lookup = lookup_;
    }
    Lindrel::Ref<ManagedObject> found;
    bool known = false;
    CallQuietly([&] { known = lookup(id, found); });
    return known ? found : nullptr;
  }

  // The object that the query names by "id", and by "type" where it is served elsewhere: this
  // process's first, else the reference lookup's, asked as a call of the session.
  Target Locate(Lindrel::Session& session, const Form& query) {
    const std::string id = Get(query, "id");
    if (Lindrel::Ref<ManagedObject> served = FindServed(id)) {
      return {std::move(served), false};
    }
    const std::string typeName = Get(query, "type");
    const Type* type = typeName.empty() ? nullptr : FindTypeByWireName(typeName);
    ReferenceLookupFn lookup;
    {
      const std::lock_guard lock(mutex_);
      lookup = referenceLookup_;
    }
    if (type == nullptr || type->GetKind() != kKindManaged || !lookup) {
      return {};
    }
    const auto reference = Lindrel::MakeRef<MoRef>(typeName, id);
    Lindrel::Ref<ManagedObject> found;
    bool known = false;
    {
      const auto activation = Lindrel::MakeRef<Activation>(reference, nullptr, ArgVector(), nullptr,
                                                           Lindrel::Ref<Lindrel::Session>(&session));
      const ActivationOnStack current(activation.Get());
      CallQuietly([&] { known = lookup(*reference, found); });
    }
    if (!known || found == nullptr ||
        !DerivesFrom(found->_GetType(), static_cast<const ManagedType*>(type))) {
      return {};
    }
    return {std::move(found), true};
  }

  // The part of a page's query that names the object of a reference; with its type where it may be
  // served elsewhere, so that the page can reach it.
  static std::string Names(const MoRef& reference, bool typed) {
    std::string query = "id=" + Escape(reference.GetValue());
    if (typed) {
      query += "&type=" + Escape(reference.GetTypeName());
    }
    return query;
  }

  static std::string Names(const Target& target) {
    return Names(*target.object->_GetRef(), target.elsewhere);
  }

  // A link to the page of an object that a reference names.
  static BrowseLink LinkTo(const MoRef& reference, bool typed) {
    return {reference.GetValue(), "/object?" + Names(reference, typed)};
  }

  // Calls a method of the object through the adapter server, as the session's own call; an object that
  // only the lookup knows goes with the activation. An object served elsewhere is a stub, whose server
  // checks the call: it is called through its type's dispatcher, with the activation current.
  Lindrel::Ref<Activation> Call(Lindrel::Session& session, const Target& target, const ManagedMethod* method,
                                ArgVector arguments) {
    ManagedObject& object = *target.object;
    auto activation = Lindrel::MakeRef<Activation>(object._GetRef(), method, std::move(arguments), nullptr,
                                                   Lindrel::Ref<Lindrel::Session>(&session));
    activation->SetObject(&object);
    if (!target.elsewhere) {
      server_->Dispatch(activation.Get());
      return activation;
    }
    const ActivationOnStack current(activation.Get());
    try {
      Lindrel::Ref<Any> result;
      method->GetOwner()->GetManagedInfo().invoke(&object, method->GetIndex(), activation->GetArguments(),
                                                  result);
      activation->SetResult(std::move(result));
    } catch (const MethodFault::Exception& fault) {
      activation->SetFault(fault.GetFault());
    } catch (...) {
      activation->SetFault(RuntimeFaultOf(std::current_exception()));
    }
    return activation;
  }

  static std::string FaultText(const MethodFault& fault) {
    if (const auto* runtime = dynamic_cast<const RuntimeFault*>(&fault)) {
      return runtime->message;
    }
    return fault.ToString();
  }

  // The text of a value and links to the references in it; `typed` where they may name objects served
  // elsewhere, as a method's result may (the task that it started at another server).
  void Describe(const Any* value, std::string& text, std::vector<BrowseLink>& links, bool typed) const {
    if (value == nullptr) {
      return;
    }
    if (const auto* reference = dynamic_cast<const MoRef*>(value)) {
      links.push_back(LinkTo(*reference, typed));
      return;
    }
    if (const auto* objects = dynamic_cast<const DataArrayBase*>(value)) {
      bool allReferences = objects->GetSize() > 0;
      for (size_t i = 0; i < objects->GetSize(); ++i) {
        if (const auto* reference = dynamic_cast<const MoRef*>(objects->GetItem(i))) {
          links.push_back(LinkTo(*reference, typed));
        } else {
          allReferences = false;
        }
      }
      if (allReferences) {
        return;
      }
    }
    AppendTextForm(text, value, 0);
  }

  void ShowObject(Lindrel::Session& session, const Form& query, HttpResponse& response) {
    const Target target = Locate(session, query);
    if (target.object == nullptr) {
      Page(response, kNotFound,
           Pages()->NotFound(View(&session, Lindrel::Format("No object '%1'", Get(query, "id")))));
      return;
    }
    const Lindrel::Ref<ManagedObject>& object = target.object;
    std::vector<BrowseProperty> properties;
    std::vector<BrowseMethod> methods;
    for (const ManagedMethod* method : AllMethods(object->_GetType())) {
      if (!method->IsProperty()) {
        methods.push_back({method->GetName(),
                           {method->GetName(), Lindrel::Format("/method?%1&name=%2", Names(target),
                                                               Escape(method->GetName()))}});
        continue;
      }
      BrowseProperty property;
      property.name = method->GetName();
      property.type = method->GetResultType()->name;
      const Lindrel::Ref<Activation> read = Call(session, target, method, ArgVector());
      if (read->GetFault() != nullptr) {
        property.fault = FaultText(*read->GetFault());
      } else {
        Describe(read->GetResult(), property.value, property.links, false);
      }
      properties.push_back(std::move(property));
    }
    Page(response, kOk, Pages()->Object(View(&session, ""), *object->_GetRef(), properties, methods));
  }

  const ManagedMethod* MethodOf(const ManagedObject& object, std::string_view name) const {
    for (const ManagedMethod* method : AllMethods(object._GetType())) {
      if (!method->IsProperty() && name == method->GetName()) {
        return method;
      }
    }
    return nullptr;
  }

  void ShowMethod(Lindrel::Session& session, const Form& query, HttpResponse& response) {
    const Target target = Locate(session, query);
    const Lindrel::Ref<ManagedObject>& object = target.object;
    const ManagedMethod* method = object != nullptr ? MethodOf(*object, Get(query, "name")) : nullptr;
    if (method == nullptr) {
      Page(response, kNotFound, Pages()->NotFound(View(&session, "No such object or method")));
      return;
    }
    std::vector<BrowseParam> params;
    for (int i = 0; i < method->GetParamCount(); ++i) {
      const ParamInfo& param = method->GetParam(i);
      const bool array = (param.flags & kFlagArray) != 0;
      params.push_back({param.name, std::string(param.type->name) + (array ? "[]" : ""),
                        (param.flags & kFlagOptional) != 0, IsSecret(param), Hint(param)});
    }
    Page(
        response, kOk,
        Pages()->MethodForm(View(&session, ""), *object->_GetRef(), *method, params,
                            Lindrel::Format("/invoke?%1&name=%2", Names(target), Escape(method->GetName()))));
  }

  // How `Argument` reads the field of a parameter, for the form.
  static std::string Hint(const ParamInfo& param) {
    const Type* type = ResolveType(param.type);
    const bool array = (param.flags & kFlagArray) != 0;
    if (type->GetKind() == kKindManaged || IsScalarKind(type->GetKind())) {
      return array ? "One a line" : "";
    }
    const std::string element = Lindrel::Format("<%1>...</%1>", param.name);
    return array ? Lindrel::Format("One or more elements, each as a SOAP call gives it: %1%1", element)
                 : Lindrel::Format("An element as a SOAP call gives it: %1", element);
  }

  // The lines of a field that hold anything, without their line ends.
  static std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (!line.empty()) {
        lines.push_back(line);
      }
      start = end + 1;
    }
    return lines;
  }

  // Data objects as a SOAP call's arguments are read, so that the browser hands an object nothing that
  // a SOAP caller could not: `type` is what the one element of `document` stands for.
  static Lindrel::Ref<Any> ReadAsCallArgument(std::string_view document, const Type* type) {
    SoapIo::ValueReader reader(type, SoapIo::RequiredFields::kMustBeGiven);
    Lindrel::Xml::Parse(document, reader);
    return reader.TakeResult();
  }

  // A parameter from its field: scalars and references as text, arrays of them one a line; a data object
  // as its SOAP element, and an array of them as one or more such elements. An empty field is an absent
  // argument, and so is an array without items, as SOAP carries no other.
  static Lindrel::Ref<Any> Argument(const ParamInfo& param, const std::string& text) {
    if (text.empty()) {
      return nullptr;
    }
    const Type* type = ResolveType(param.type);
    const bool managed = type->GetKind() == kKindManaged;
    if ((param.flags & kFlagArray) == 0) {
      if (managed) {
        return Lindrel::MakeRef<MoRef>(type->GetWireName(), text);
      }
      if (IsScalarKind(type->GetKind())) {
        return DeserializeObjectFromSoap("<v>" + Lindrel::Xml::Escape(text) + "</v>", type);
      }
      return ReadAsCallArgument(text, type);
    }
    Lindrel::Ref<Any> array = ArrayArgument(type, text);
    return ArrayLength(array) > 0 ? array : nullptr;
  }

  // The items of an array parameter of element type `type`, from a field that holds something.
  static Lindrel::Ref<Any> ArrayArgument(const Type* type, const std::string& text) {
    const bool managed = type->GetKind() == kKindManaged;
    if (managed) {
      const Lindrel::Ref<Any> array = CreateArrayOf(type);
      for (const std::string_view line : Lines(text)) {
        static_cast<DataArrayBase*>(array.Get())
            ->AppendAny(Lindrel::MakeRef<MoRef>(type->GetWireName(), std::string(line)).Get());
      }
      return array;
    }
    if (IsScalarKind(type->GetKind())) {
      std::string document = "<v>";
      for (const std::string_view line : Lines(text)) {
        document += "<i>" + Lindrel::Xml::Escape(line) + "</i>";
      }
      return DeserializeObjectFromSoap(document + "</v>", type->GetArrayType());
    }
    // The elements side by side, each read as the field of a single one is.
    return ReadAsCallArgument("<v>" + text + "</v>", type->GetArrayType());
  }

  void Invoke(Lindrel::Session& session, const HttpRequest& request, HttpResponse& response) {
    const Form form = ParseForm(request.body);
    if (!TokenMatches(session, form)) {
      Page(response, kForbidden, Pages()->NotFound(View(&session, "The form is stale; reload the page")));
      return;
    }
    const size_t mark = request.target.find('?');
    const Form query = ParseForm(
        mark == std::string::npos ? std::string_view() : std::string_view(request.target).substr(mark + 1));
    const Target target = Locate(session, query);
    const Lindrel::Ref<ManagedObject>& object = target.object;
    const ManagedMethod* method = object != nullptr ? MethodOf(*object, Get(query, "name")) : nullptr;
    if (method == nullptr) {
      Page(response, kNotFound, Pages()->NotFound(View(&session, "No such object or method")));
      return;
    }
    ArgVector arguments;
    std::string refusal;
    for (int i = 0; i < method->GetParamCount() && refusal.empty(); ++i) {
      try {
        arguments.push_back(Argument(method->GetParam(i), Get(form, method->GetParam(i).name)));
      } catch (const Lindrel::Exception& bad) {
        refusal = Lindrel::Format("%1: %2", method->GetParam(i).name, bad.GetMessage());
      }
    }
    std::string text;
    std::vector<BrowseLink> links;
    if (refusal.empty()) {
      const Lindrel::Ref<Activation> call = Call(session, target, method, std::move(arguments));
      if (call->GetFault() != nullptr) {
        refusal = FaultText(*call->GetFault());
      } else {
        Describe(call->GetResult(), text, links, true);
      }
    }
    Page(response, kOk,
         Pages()->Result(View(&session, ""), *object->_GetRef(), *method, text, links, refusal));
  }

  BrowsePage View(Lindrel::Session* session, std::string error) const {
    BrowsePage page;
    page.serviceName = serviceName_;
    page.error = std::move(error);
    if (session != nullptr) {
      if (const auto login = session->GetAuthData()) {
        page.user = login->GetUserName();
      }
      if (const auto token = Lindrel::NarrowToType<FormToken>(session->GetObject(kTokenKey).Get())) {
        page.formToken = token->value;
      }
    }
    return page;
  }

  void Page(HttpResponse& response, int status, std::string body) const {
    response.status = status;
    response.headers.Add("Content-Type", std::string(kHtml));
    response.headers.Add("Cache-Control", "no-store");
    response.headers.Add("X-Frame-Options", "DENY");
    response.body = std::move(body);
  }

  void Redirect(HttpResponse& response, const std::string& to) const {
    response.status = kSeeOther;
    response.headers.Add("Location", serviceName_ + to);
  }

  Lindrel::Ref<BrowsePages> Pages() {
    const std::lock_guard lock(mutex_);
    return pages_;
  }

  std::vector<Lindrel::Ref<MoRef>> Roots() {
    const std::lock_guard lock(mutex_);
    return roots_;
  }

  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  const Lindrel::Ref<AdapterServer> server_;
  const Lindrel::Ref<Lindrel::Http::HttpListener> listener_;
  std::string serviceName_;
  const Lindrel::Ref<SessionTable> sessions_ = Lindrel::MakeRef<SessionTable>();
  std::atomic<bool> stopped_{false};
  std::thread stopper_;

  std::mutex mutex_;  // guards the members below
  std::vector<Lindrel::Ref<MoRef>> roots_;
  LoginFn login_;
  LogoutFn logout_;
  LookupFn lookup_;
  IsAuthenticatedFn isAuthenticated_;
  ReferenceLookupFn referenceLookup_;  // may be empty
  Lindrel::Ref<BrowsePages> pages_;
  std::vector<Lindrel::Ref<Lindrel::Session>> open_;  // the logged-in sessions
};

}  // namespace

Lindrel::Ref<DebugBrowseAdapter> CreateDebugBrowseAdapter(Lindrel::Service::Logger* logger,
                                                          AdapterServer* server,
                                                          Lindrel::Http::HttpListener* listener,
                                                          const Version* /*version*/,
                                                          std::string serviceName) {
  if (server == nullptr || listener == nullptr || serviceName.empty() || serviceName.front() != '/') {
    throw Lindrel::InvalidArgumentException(
        "The browser needs a server, a listener and a service path from '/'");
  }
  return Lindrel::MakeRef<Adapter>(logger, server, listener, std::move(serviceName));
}

}  // namespace Quelo
