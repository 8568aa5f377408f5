/*
 * Assembles the simulated host agent from one Quelo adapter server, the state its services share
 * and the managed objects that callers reach. The constructor registers the objects and then makes
 * the gate the server's activation validator. Serve offers that server over HTTP beside the call
 * record and fault control handlers, and Connect reaches the same server within the process.
 * Services keep working on the shared state, so the destructor withdraws every object before that
 * state is destroyed.
 */
#include "simplend/agent.h"

#include "call_record_http.h"
#include "fault_control_http.h"
#include "gate.h"
#include "local_connection.h"
#include "services.h"

namespace SimPlend {

// The order of the members matters: they are built top down, and sessions, tasks and gate use the
// server, while gate also takes tasks and calls.
class Agent::State {
 public:
  // The two lambdas let the task store publish a task as an object of the server and withdraw it
  // again. They capture this, which stays valid because Agent keeps the state at a fixed heap
  // address.
  explicit State(AgentSettings settings)
      : server(Quelo::CreateDefaultAdapterServer()),
        sessions(std::move(settings.passwords), server->GetSessions()),
        tasks(
            settings.taskRetention, settings.finishedTaskLimit,
            [this](TaskImpl* task) { server->RegisterObject(task); },
            [this](const Quelo::MoRef* reference) { server->UnregisterObject(reference); }),
        gate(Lindrel::MakeRef<Gate>(*server, tasks, calls)) {}

  const Lindrel::Ref<Quelo::AdapterServer> server;
  CallRecord calls;
  UserSessions sessions;
  HostCrypto crypto;
  TaskStore tasks;
  const Lindrel::Ref<Gate> gate;
};

Agent::Agent(AgentSettings settings) : state_(std::make_unique<State>(std::move(settings))) {
  Quelo::AdapterServer& server = *state_->server;
  // Returns the reference under which the object was registered, so that the service content can
  // name it.
  const auto publish = [&server](Quelo::ManagedObject* object) {
    server.RegisterObject(object);
    return Lindrel::Ref<Quelo::MoRef>(object->_GetRef());
  };
  Lindrel::Ref<Kiv::ServiceInstanceContent> content(new Kiv::ServiceInstanceContent());
  content->sessionManager = publish(new SessionManagerImpl(state_->sessions));
  content->taskManager = publish(new TaskManagerImpl(state_->tasks));
  content->proxyService = publish(new ProxyServiceImpl());
  publish(new InternalServiceImpl());
  publish(new StorageSystemImpl());
  publish(new NetworkSystemImpl());
  publish(new OptionManagerImpl());
  publish(new HostSystemImpl(state_->crypto));
  publish(new CryptoManagerHostImpl(state_->crypto, state_->tasks));
  publish(
      new DatastoreSystemImpl([&server](Quelo::ManagedObject* object) { server.RegisterObject(object); }));
  publish(new ServiceInstanceImpl(content));
  server.SetActivationValidator(state_->gate);
}

Agent::~Agent() {
  // A caller that comes too late finds no object rather than one whose state is gone.
  Quelo::AdapterServer& server = *state_->server;
  // The ids are a snapshot, so an object may be gone by the time it is looked up; such an id is
  // skipped.
  for (const std::string& id : server.GetObjectIds()) {
    if (const Lindrel::Ref<Quelo::ManagedObject> object = server.LookupObject(id)) {
      server.UnregisterObject(object->_GetRef());
    }
  }
  // A connection may keep using the server after the agent has gone, whereas the gate works on
  // tasks and calls that go with the state.
  server.SetActivationValidator(nullptr);
  server.GetSessions()->EndAll();
}

void Agent::Serve(Lindrel::Http::HttpListener* listener) {
  // Connect uses this server too, so both ways in share sessions, tasks and the call record.
  state_->server->ServeSoap(listener, kSoapPath, nullptr);
  listener->AddHandler(kCallRecordPath, MakeCallRecordHandler(state_->calls));
  listener->AddHandler(kFaultControlPath, MakeFaultControlHandler());
}

Lindrel::Ref<Quelo::StubAdapter> Agent::Connect() {
  return Lindrel::Ref<Quelo::StubAdapter>(new LocalConnection(state_->server));
}

Quelo::AdapterServer* Agent::GetServer() const { return state_->server; }

CallRecord& Agent::Calls() { return state_->calls; }

UserSessions& Agent::Sessions() { return state_->sessions; }

}  // namespace SimPlend
