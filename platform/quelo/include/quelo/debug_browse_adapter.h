#pragma once

// The browser of managed objects: a second adapter that lets a person log in and walk the objects of an
// adapter server, look at their properties and call their methods, over HTTP under a service path.
//
// The adapter owns the mechanism: routes, sessions by cookie, a per-session form token, the login,
// logout, lookup and is-authenticated callbacks, reading properties and calling methods through the
// adapter server's `Dispatch` (so every call passes its validator), with arguments read from the form
// as a SOAP call's are, under the same checks. What the pages look like is a `BrowsePages`' matter.
// Callbacks run on the listener's worker threads, many at once.

#include <string>
#include <vector>

#include "lindrel/functor.h"
#include "lindrel/logger.h"
#include "quelo/adapter_server.h"
#include "quelo/http.h"

namespace Quelo {

class Version;

// What a page shows. Values are the runtime's; the pages escape whatever they print.
struct BrowseLink {
  std::string label;
  std::string href;  // under the service path
};

struct BrowseProperty {
  std::string name;
  std::string type;
  std::string value;              // the text form, secrets masked; "" for a reference or array of them
  std::vector<BrowseLink> links;  // the references it holds
  std::string fault;              // the fault's text when reading it failed
};

struct BrowseMethod {
  std::string name;
  BrowseLink form;
};

struct BrowseParam {
  std::string name;
  std::string type;  // with "[]" for an array
  bool optional = false;
  bool secret = false;
  std::string hint;  // how the field is read, such as "One a line"
};

struct BrowsePage {
  std::string serviceName;  // "/xera/mob"
  std::string user;         // "" when not logged in
  std::string formToken;    // goes into every form as the field "token"
  std::string error;        // a refused login, an unknown object
};

class XERA_EXPORT BrowsePages : public virtual Lindrel::Object {
 public:
  virtual std::string Login(const BrowsePage& page) = 0;
  virtual std::string Object(const BrowsePage& page, const MoRef& target,
                             const std::vector<BrowseProperty>& properties,
                             const std::vector<BrowseMethod>& methods) = 0;
  // A form that POSTs to `action`, one field a parameter with the parameter's name, whose values are
  // read as the text form of scalars and references (one a line for an array), as a SOAP element for a
  // data object, and as one or more of them for an array of data objects.
  virtual std::string MethodForm(const BrowsePage& page, const MoRef& target, const ManagedMethod& method,
                                 const std::vector<BrowseParam>& params, const std::string& action) = 0;
  // The result's text form, or the fault's.
  virtual std::string Result(const BrowsePage& page, const MoRef& target, const ManagedMethod& method,
                             const std::string& result, const std::vector<BrowseLink>& links,
                             const std::string& fault) = 0;
  virtual std::string NotFound(const BrowsePage& page) = 0;
};

class XERA_EXPORT DebugBrowseAdapter : public virtual Lindrel::Object {
 public:
  using LoginFn = Lindrel::Functor<bool(const std::string& user, const std::string& password)>;
  using LogoutFn = Lindrel::Functor<void(Lindrel::Session* session)>;
  using LookupFn = Lindrel::Functor<bool(const std::string& id, Lindrel::Ref<ManagedObject>& out)>;
  using IsAuthenticatedFn = Lindrel::Functor<bool(Lindrel::Session* session)>;

  // Before `Start`. The first root is where a login lands. An empty callback throws
  // `Lindrel::InvalidArgumentException`. The login callback runs with an activation current whose
  // session is the caller's, so it can attach its record to it.
  virtual void Configure(const std::vector<Lindrel::Ref<MoRef>>& roots, LoginFn login, LogoutFn logout,
                         LookupFn lookup, IsAuthenticatedFn isAuthenticated) = 0;

  // The pages; to be set before `Start`.
  virtual void SetPages(BrowsePages* pages) = 0;

  // Finds an object that another server serves, such as the task that a method started there, by its
  // reference; optional. A page names such an object by identifier and type (a task result's link
  // does), and the lookup is asked once neither the adapter server nor the lookup callback knows the
  // identifier. It runs with an activation current whose session is the caller's, so that what it
  // finds (a stub) can reach the object in the caller's name. Calls of what it finds go to the object
  // through its type's dispatcher, not through the adapter server: its own server checks them.
  using ReferenceLookupFn = Lindrel::Functor<bool(const MoRef& reference, Lindrel::Ref<ManagedObject>& out)>;
  virtual void SetReferenceLookup(ReferenceLookupFn lookup) = 0;

  // Serves the routes on the listener and starts it. Throws `Lindrel::InvalidStateException` when not
  // configured or without pages, and what the listener's start throws.
  virtual void Start() = 0;

  // Stops the listener and ends the browser's sessions (each logged-in one through the logout
  // callback). May be called from one of the browser's own handler threads: the listener is then
  // stopped from a thread of its own. Idempotent.
  virtual void Stop() = 0;
};

// `listener` is not started yet; the adapter starts and stops it. Pages show values in their text form,
// which is the same in every API version, so `version` (which may be null) changes nothing. Stop the
// adapter before dropping it: its routes hold it while it runs.
XERA_EXPORT Lindrel::Ref<DebugBrowseAdapter> CreateDebugBrowseAdapter(Lindrel::Service::Logger* logger,
                                                                      AdapterServer* server,
                                                                      Lindrel::Http::HttpListener* listener,
                                                                      const Version* version,
                                                                      std::string serviceName);

}  // namespace Quelo
