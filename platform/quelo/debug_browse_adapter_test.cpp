// The browser's mechanism over real HTTP, with pages that print what they are given: login through the
// callback, sessions by cookie, the form token, calls through the validator, and logout.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/clock.h"

#include "quelo/debug_browse_adapter.h"
#include "testing/support.h"
#include "testing_server.h"

namespace Quelo {
namespace {

using Lindrel::Http::HttpRequest;
using Lindrel::Http::HttpResponse;

// Flattens each page into one line of text with bars between its parts, so the tests can compare a
// whole page or search it for one part without parsing HTML.
class TextPages final : public BrowsePages, public Lindrel::ObjectImpl {
 public:
  std::string Login(const BrowsePage& page) override { return "login|" + page.error; }
  std::string Object(const BrowsePage& page, const MoRef& target,
                     const std::vector<BrowseProperty>& properties,
                     const std::vector<BrowseMethod>& methods) override {
    // The order matters: Browser::Token cuts the form token out as the third part, so a part added
    // before it would break the tests that post forms.
    std::string text = "object|" + page.user + "|" + page.formToken + "|" + target.GetValue();
    for (const auto& property : properties) {
      text += "|property:" + property.name;
    }
    for (const auto& method : methods) {
      // The link is printed as the adapter hands it over, without the "/mob" prefix; the tests
      // therefore expect "/method?id=..." here but send their requests to "/mob/method?id=...".
      text += "|method:" + method.name + "=" + method.form.href;
    }
    return text;
  }
  std::string MethodForm(const BrowsePage& /*page*/, const MoRef& /*target*/, const ManagedMethod& method,
                         const std::vector<BrowseParam>& params, const std::string& action) override {
    std::string text = std::string("form|") + method.GetName() + "|" + action;
    for (const auto& param : params) {
      // The mark makes the secret flag visible in the text: login's parameters print as userName,
      // password(secret) and locale.
      text += "|" + param.name + (param.secret ? "(secret)" : "");
    }
    return text;
  }
  std::string Result(const BrowsePage& /*page*/, const MoRef& /*target*/, const ManagedMethod& /*method*/,
                     const std::string& result, const std::vector<BrowseLink>& /*links*/,
                     const std::string& fault) override {
    // Both parts are printed even when empty, so a call that returns nothing and does not fail
    // reads "result||fault|".
    return "result|" + result + "|fault|" + fault;
  }
  std::string NotFound(const BrowsePage& page) override { return "missing|" + page.error; }
};

// Runs the adapter behind a real listener and talks to it with one HTTP agent. The callbacks run
// on the browser's threads while the test body runs on its own, which is why the counters are
// atomic and `lastLogin_` has a mutex.
class Browser : public testing::Test {
 protected:
  void SetUp() override {
    server_ = CreateDefaultAdapterServer();
    server_->RegisterObject(manager_.Get());
    server_->SetActivationValidator(Lindrel::MakeRef<Testing::LoginValidator>().Get());
    auto listener = Lindrel::Http::CreateTCPListener(0);
    // A plain pointer, so the fixture adds no reference of its own; a test that counts the
    // listener's references sees those of the adapter and of itself.
    listener_ = listener.Get();
    adapter_ = CreateDebugBrowseAdapter(nullptr, server_.Get(), listener.Get(), nullptr, "/mob");
    adapter_->SetPages(Lindrel::MakeRef<TextPages>().Get());
    adapter_->Configure(
        {Lindrel::MakeRef<MoRef>("SessionManager", Testing::NativeSessionManager::kId)},
        [this](const std::string& user, const std::string& password) {
          // Counted before the check, so refused logins count too.
          ++logins_;
          if (user != "root" || password != "pw") {
            return false;
          }
          // The callback is not given the session; it runs inside an activation, and the session
          // being logged in is reached through that.
          Lindrel::Session* session = GetCurrentActivation()->GetSession();
          session->SetAuthData(Lindrel::MakeRef<Testing::CountingLogin>(user).Get());
          const std::lock_guard lock(mutex_);
          lastLogin_ = session;
          return true;
        },
        [this](Lindrel::Session* session) {
          ++logouts_;
          // Lets a test hold a logout, and the stop that runs it, at a known point. The counter
          // above has already risen by then, so the test can tell that the callback was entered.
          while (holdLogout_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          session->SetAuthData(nullptr);
        },
        [this](const std::string& id, Lindrel::Ref<ManagedObject>& out) {
          if (id == "stop") {
            adapter_->Stop();  // on one of the browser's own threads
          }
          if (id == "alias") {
            out = manager_.Get();  // known to the lookup alone
            return true;
          }
          return false;
        },
        [](Lindrel::Session* session) { return session->IsAuthenticated(); });
    adapter_->Start();
    // The listener was made with port 0, so the agent has to ask it for the port really in use.
    agent_ = Lindrel::Http::CreateHttpUserAgent(
        Lindrel::Http::CreateTCPConnectionSpec("localhost", listener_->GetPort()).Get(), nullptr);
  }

  void TearDown() override {
    // One test gives the adapter up itself and leaves null here. Otherwise the stop must come
    // before the members go, since the callbacks use this fixture; a second stop after a test's
    // own does no harm.
    if (adapter_ != nullptr) {
      adapter_->Stop();
    }
  }

  // Copies the reference under the lock, because a login on a browser thread may replace it at the
  // same time. The caller's copy then keeps that session alive whatever logs in next.
  Lindrel::Ref<Lindrel::Session> LastLogin() {
    const std::lock_guard lock(mutex_);
    return lastLogin_;
  }

  // The agent keeps cookies between calls, so requests of one test share a login. It does not
  // follow redirects, which lets the tests check the 303 and its Location.
  HttpResponse Get(const std::string& target) {
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    return agent_->Send(request);
  }

  // The form is sent as it stands, so the caller must percent-encode special characters in it.
  HttpResponse Post(const std::string& target, const std::string& form) {
    HttpRequest request;
    request.method = "POST";
    request.target = target;
    request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    request.body = form;
    return agent_->Send(request);
  }

  // Needs a login first, since the object page carries the token. With
  // "object|root|TOKEN|ha-sessionmgr" the bars are at 6 and 11, so the token starts at 12 and runs
  // up to the next bar.
  std::string Token() {
    const std::string page = Get("/mob/object?id=ha-sessionmgr").body;
    const size_t start = page.find('|', page.find('|') + 1) + 1;
    return page.substr(start, page.find('|', start) - start);
  }

  Lindrel::Ref<AdapterServer> server_;
  Lindrel::Ref<Testing::NativeSessionManager> manager_ = Lindrel::MakeRef<Testing::NativeSessionManager>();
  // Valid while the adapter holds the listener; a test that drops the adapter must take its own
  // reference first.
  Lindrel::Http::HttpListener* listener_ = nullptr;
  Lindrel::Ref<DebugBrowseAdapter> adapter_;
  Lindrel::Ref<Lindrel::Http::HttpUserAgent> agent_;
  std::atomic<int> logins_{0}, logouts_{0};
  std::atomic<bool> holdLogout_{false};  // keeps the logout callback waiting while set

  std::mutex mutex_;  // guards `lastLogin_`
  Lindrel::Ref<Lindrel::Session> lastLogin_;
};

TEST_F(Browser, LogsInByTheCallbackAndKeepsTheSessionByCookie) {
  EXPECT_EQ(Get("/mob/object?id=ha-sessionmgr").status, 303) << "not logged in";
  const HttpResponse refused = Post("/mob/login", "user=root&password=wrong");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "login|Login failed");

  const HttpResponse accepted = Post("/mob/login", "user=root&password=pw");
  EXPECT_EQ(accepted.status, 303);
  EXPECT_EQ(accepted.headers.Find("Location").value_or(""), "/mob/");
  // The start page leads straight on to the one root object that SetUp configured.
  EXPECT_EQ(Get("/mob/").headers.Find("Location").value_or(""), "/mob/object?id=ha-sessionmgr");
  const std::string page = Get("/mob/object?id=ha-sessionmgr").body;
  EXPECT_TRUE(page.starts_with("object|root|")) << page;
  EXPECT_NE(page.find("|method:login=/method?id=ha-sessionmgr&name=login"), std::string::npos) << page;
  EXPECT_EQ(Get("/mob/method?id=ha-sessionmgr&name=login").body,
            "form|login|/invoke?id=ha-sessionmgr&name=login|userName|password(secret)|locale");
  EXPECT_EQ(Get("/mob/object?id=nowhere").status, 404);
  // One refused and one accepted login; the page requests in between rely on the cookie and do not
  // run the callback again.
  EXPECT_EQ(logins_.load(), 2);
}

TEST_F(Browser, CallsOnlyWithTheSessionsTokenAndThroughTheValidator) {
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  const std::string token = Token();
  ASSERT_EQ(token.size(), 32U);

  EXPECT_EQ(Post("/mob/invoke?id=ha-sessionmgr&name=login", "userName=root&password=secret").status, 403);
  // This token has the right length, so the refusal rests on its content and not merely on a
  // missing or short field.
  EXPECT_EQ(Post("/mob/invoke?id=ha-sessionmgr&name=login", "token=" + std::string(32, '0')).status, 403);
  // The manager counts the calls that reach it, so zero shows that both posts were stopped before
  // the object.
  EXPECT_EQ(manager_->calls.load(), 0);

  const HttpResponse called =
      Post("/mob/invoke?id=ha-sessionmgr&name=login", "token=" + token + "&userName=root&password=secret");
  EXPECT_EQ(called.status, 200);
  EXPECT_NE(called.body.find("userName = \"root\""), std::string::npos) << called.body;
  EXPECT_EQ(called.body.find("key-of-root"), std::string::npos)
      << "the secret key is masked: " << called.body;

  // The posted id decodes to "a b", a newline and "c". The fault repeats it, and the check covers
  // just the part before the newline.
  const HttpResponse faulted =
      Post("/mob/invoke?id=ha-sessionmgr&name=terminate", "token=" + token + "&sessionId=a%20b%0Ac");
  EXPECT_NE(faulted.body.find("|fault|a b"), std::string::npos) << faulted.body;
  // The login and the failed terminate both reached the object; the two posts without a valid
  // token added nothing.
  EXPECT_EQ(manager_->calls.load(), 2);
}

// Throws instead of returning false, so its own words can be looked for in the fault on the result
// page.
class Refuser final : public ActivationValidator, public Lindrel::ObjectImpl {
 public:
  bool Validate(Activation* /*activation*/) override { throw std::runtime_error("not in this session"); }
};

TEST_F(Browser, ObjectsOfTheLookupPassTheValidatorToo) {
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  const std::string token = Token();
  EXPECT_TRUE(Get("/mob/object?id=alias").body.starts_with("object|root|")) << "the lookup's object is shown";
  // Swapped in after the login, the token and the object page, so the call below is the first
  // request that meets it.
  server_->SetActivationValidator(Lindrel::MakeRef<Refuser>().Get());
  const HttpResponse refused =
      Post("/mob/invoke?id=alias&name=login", "token=" + token + "&userName=root&password=secret");
  EXPECT_NE(refused.body.find("|fault|not in this session"), std::string::npos) << refused.body;
  EXPECT_EQ(manager_->calls.load(), 0);
}

// Carries each call of a stub nowhere, noting its target, method and the caller's session.
class NotingAdapter final : public StubAdapter, public Lindrel::ObjectImpl {
 public:
  // Leaves the result untouched, so the page shows an empty one. It runs on a browser thread while
  // the test may read the notes, hence the lock.
  void Invoke(const MoRef* target, const ManagedMethod* method, const ArgVector& /*arguments*/,
              RequestContext* /*context*/, Lindrel::Ref<Any>& /*result*/) override {
    const std::lock_guard lock(mutex_);
    calls.push_back(target->GetValue() + "." + method->GetName());
  }

  std::vector<std::string> Calls() {
    const std::lock_guard lock(mutex_);
    return calls;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls;
};

// An object of another server is found by identifier and type, in the caller's session, and called
// there: this server's validator is not asked, and its links keep naming the type.
TEST_F(Browser, FindsObjectsServedElsewhereByTypeAndCallsThemThere) {
  const auto remote = Lindrel::MakeRef<NotingAdapter>();
  std::atomic<bool> inCallersSession = false;
  adapter_->SetReferenceLookup([&](const MoRef& reference, Lindrel::Ref<ManagedObject>& out) {
    // Compared during the lookup itself, because the current activation belongs to the thread that
    // serves the request.
    inCallersSession = GetCurrentActivation()->GetSession() == LastLogin().Get();
    auto* type = static_cast<ManagedType*>(FindTypeByWireName(reference.GetTypeName()));
    // The stub sends its calls to `remote`, so they show up in its notes and not in the manager's
    // counter.
    out = CreateStub(type, Lindrel::MakeRef<MoRef>(reference.GetTypeName(), reference.GetValue()), remote,
                     nullptr);
    return true;
  });
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  const std::string token = Token();
  // From here on this server's validator refuses whatever it is asked, so the successful call
  // below shows that it was not asked.
  server_->SetActivationValidator(Lindrel::MakeRef<Refuser>().Get());

  EXPECT_EQ(Get("/mob/object?id=elsewhere").status, 404) << "without its type";
  EXPECT_EQ(Get("/mob/object?id=elsewhere&type=UserSession").status, 404) << "no managed type";
  const HttpResponse page = Get("/mob/object?id=elsewhere&type=SessionManager");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("|method:terminate=/method?id=elsewhere&type=SessionManager&name=terminate"),
            std::string::npos)
      << page.body;
  EXPECT_TRUE(inCallersSession);
  EXPECT_EQ(Get("/mob/method?id=elsewhere&type=SessionManager&name=terminate").body,
            "form|terminate|/invoke?id=elsewhere&type=SessionManager&name=terminate|sessionId(secret)");
  const HttpResponse called =
      Post("/mob/invoke?id=elsewhere&type=SessionManager&name=terminate", "token=" + token + "&sessionId=a");
  EXPECT_EQ(called.body, "result||fault|");
  EXPECT_EQ(remote->Calls(), std::vector<std::string>{"elsewhere.terminate"});
  EXPECT_EQ(manager_->calls.load(), 0);
}

TEST_F(Browser, LogsOutOnceAndEndsWhatIsLeftAtStop) {
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  // A logout needs the form token as well; with a wrong one the session stays, which the Token()
  // call on the next line depends on.
  EXPECT_EQ(Post("/mob/logout", "token=wrong").status, 403);
  EXPECT_EQ(Post("/mob/logout", "token=" + Token()).status, 303);
  EXPECT_EQ(logouts_.load(), 1);
  EXPECT_EQ(Get("/mob/object?id=ha-sessionmgr").status, 303) << "logged out";

  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  adapter_->Stop();
  // One logout came from the form and one from the stop, which ends the second login.
  EXPECT_EQ(logouts_.load(), 2) << "the open session was logged out at stop";
  adapter_->Stop();
  EXPECT_EQ(logouts_.load(), 2);
}

}  // namespace
}  // namespace Quelo

namespace Quelo {
namespace {

TEST_F(Browser, StopsFromOneOfItsOwnThreads) {
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  try {
    Get("/mob/object?id=stop");
  } catch (const Lindrel::IOException&) {
    // The answer may be cut off by the stop.
  }
  // An answer means the listener still runs, so the attempt is repeated; the exception means that
  // nothing serves the port any more. Waiting is needed because the stop runs on another thread.
  EXPECT_TRUE(::Testing::Eventually([&] {
    try {
      Get("/mob/login");
      return false;
    } catch (const Lindrel::IOException&) {
      return true;
    }
  }));
  EXPECT_TRUE(::Testing::Eventually([&] { return logouts_.load() == 1; }));
  // The stopping thread lets go of the adapter last, when its callbacks are done with this test.
  EXPECT_TRUE(::Testing::Eventually([&] { return adapter_->GetRefCount() == 1; }));
}

}  // namespace
}  // namespace Quelo

namespace Quelo {
namespace {

TEST_F(Browser, EndsALoginThatIdledOutAndLetsItsSessionGo) {
  // With the clock frozen, time moves by Advance alone, so the idle limit is passed exactly when
  // the test wants it.
  Platform::Clock::Freeze();
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  const Lindrel::Ref<Lindrel::Session> idle = LastLogin();

  // Its caller never comes back; the next caller's request ends it, and the next login forgets it.
  Platform::Clock::Advance(SessionTable::kDefaultIdleTime + std::chrono::minutes(1));
  // Without its cookie the next request comes as a new caller and does not count as use of the
  // idle session.
  agent_->GetCookieStore()->Set("drumel_browse_session", "");
  EXPECT_EQ(Get("/mob/login").status, 200);
  EXPECT_TRUE(idle->IsEnded());
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  // The second login has replaced `lastLogin_`, so `idle` should be the last reference left.
  EXPECT_EQ(idle->GetRefCount(), 1) << "the browser still holds the ended session";
  // The clock is shared by the whole process, so it has to run again for the tests that follow.
  Platform::Clock::Resume();
}

TEST_F(Browser, OutlivesNoneOfItsOwnersWhenStoppedFromItsOwnThread) {
  ASSERT_EQ(Post("/mob/login", "user=root&password=pw").status, 303);
  // Set before the stop is asked for, so the stop is sure to be caught inside the logout callback.
  holdLogout_ = true;
  try {
    Get("/mob/object?id=stop");
  } catch (const Lindrel::IOException&) {
    // The answer may be cut off by the stop.
  }
  // Once the count is 1 the stop is inside the callback and waits there, which fixes the moment at
  // which the owner lets go.
  ASSERT_TRUE(::Testing::Eventually([&] { return logouts_.load() == 1; }));

  // The owner lets go while the stop runs on the browser's thread, which then holds the last reference.
  const Lindrel::Ref<Lindrel::Http::HttpListener> listener(listener_);
  // Drops the fixture's reference in the middle of the stop; TearDown finds null and skips its own
  // stop.
  adapter_ = nullptr;
  holdLogout_ = false;
  // One reference is the test's own, so reaching 1 means that the adapter has released its
  // listener.
  EXPECT_TRUE(::Testing::Eventually([&] { return listener->GetRefCount() == 1; }));
}

}  // namespace
}  // namespace Quelo

namespace Quelo {
namespace {

TEST(BrowserStart, AStartThatFailsLeavesTheAdapterHeldByItsOwnerAlone) {
  const auto taken = Lindrel::Http::CreateTCPListener(0);
  // Started first, so its port is in use when the second listener is given the same number.
  taken->Start();
  const auto adapter =
      CreateDebugBrowseAdapter(nullptr, CreateDefaultAdapterServer().Get(),
                               Lindrel::Http::CreateTCPListener(taken->GetPort()).Get(), nullptr, "/mob");
  adapter->SetPages(Lindrel::MakeRef<TextPages>().Get());
  adapter->Configure(
      {Lindrel::MakeRef<MoRef>("SessionManager", Testing::NativeSessionManager::kId)},
      [](const std::string&, const std::string&) { return false; }, [](Lindrel::Session*) {},
      [](const std::string&, Lindrel::Ref<ManagedObject>&) { return false; },
      [](Lindrel::Session*) { return false; });
  EXPECT_THROW(adapter->Start(), Lindrel::IOException) << "its port is taken";
  EXPECT_EQ(adapter->GetRefCount(), 1) << "its listener's route still holds it";
}

}  // namespace
}  // namespace Quelo
