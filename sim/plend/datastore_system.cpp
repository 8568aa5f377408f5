#include <mutex>

#include "services.h"
#include "xeralib/plugin.h"

namespace SimPlend {
namespace {

constexpr char kXeraDatastoreType[] = "xera";

}  // namespace

class DatastoreImpl final : public Served<Kiv::Datastore> {
 public:
  explicit DatastoreImpl(const Trunctl::Xera::XeraDatastore& datastore)
      : Served("datastore-" + datastore.uuid),
        name_(datastore.name),
        url_("ds:///kdfs/volumes/" + datastore.uuid + "/") {}

  void GetInfo(Lindrel::Ref<Kiv::Datastore::Info>& result) override {
    result = Lindrel::MakeRef<Kiv::Datastore::Info>();
    {
      const std::lock_guard lock(mutex_);
      result->name = name_;
    }
    result->url = url_;
    result->type = kXeraDatastoreType;
  }

  void Rename(const std::string& name) {
    const std::lock_guard lock(mutex_);
    name_ = name;
  }

 private:
  Platform::Mutex mutex_{"simplend.datastore"};
  std::string name_;  // guarded by mutex_
  const std::string url_;
};

DatastoreSystemImpl::DatastoreSystemImpl(Publish publish)
    : Served(kDatastoreSystemId), publish_(std::move(publish)) {}

DatastoreSystemImpl::~DatastoreSystemImpl() = default;

void DatastoreSystemImpl::GetDatastore(Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>>& result) {
  result = Lindrel::MakeRef<Quelo::DataArray<Quelo::MoRef>>();
  std::vector<Trunctl::Xera::XeraDatastore> datastores;
  try {
    const std::shared_ptr<Trunctl::Xera::XeraInfo> library =
        Trunctl::XeraPluginFactory::GetXeraPlugin()->GetXeraInfo();
    if (library->IsEnabled()) {
      datastores = library->GetDatastores();
    }
  } catch (const std::exception& error) {
    const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = error.what();
    fault->Throw();
  }
  const std::lock_guard lock(mutex_);
  for (const Trunctl::Xera::XeraDatastore& datastore : datastores) {
    Lindrel::Ref<DatastoreImpl> object;
    if (const auto found = served_.find(datastore.uuid); found != served_.end()) {
      // A datastore listed before keeps its object, and its identifier with it.
      object = found->second;
      object->Rename(datastore.name);
    } else {
      object = Lindrel::Ref<DatastoreImpl>(new DatastoreImpl(datastore));
      publish_(object.Get());
      served_.emplace(datastore.uuid, object);
    }
    result->Append(static_cast<Quelo::MoRef*>(object->_GetRef()->_Clone()));
  }
}

void DatastoreSystemImpl::NotifyDatastore(const std::string& /*event*/,
                                          Quelo::DataArray<Quelo::MoRef>* /*datastore*/) {}

}  // namespace SimPlend
