#include "services.h"
#include "xeralib/plugin.h"

namespace SimPlend {
namespace {

constexpr char kXeraDatastoreType[] = "xera";

class DatastoreImpl final : public Served<Kiv::Datastore> {
 public:
  explicit DatastoreImpl(const Trunctl::Xera::XeraDatastore& datastore)
      : Served("datastore-" + datastore.uuid),
        name_(datastore.name),
        url_("ds:///kdfs/volumes/" + datastore.uuid + "/") {}

  void GetInfo(Lindrel::Ref<Kiv::Datastore::Info>& result) override {
    result = Lindrel::MakeRef<Kiv::Datastore::Info>();
    result->name = name_;
    result->url = url_;
    result->type = kXeraDatastoreType;
  }

 private:
  const std::string name_;
  const std::string url_;
};

}  // namespace

DatastoreSystemImpl::DatastoreSystemImpl(Publish publish)
    : Served(kDatastoreSystemId), publish_(std::move(publish)) {}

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
  for (const Trunctl::Xera::XeraDatastore& datastore : datastores) {
    const Lindrel::Ref<DatastoreImpl> object(new DatastoreImpl(datastore));
    publish_(object.Get());
    result->Append(static_cast<Quelo::MoRef*>(object->_GetRef()->_Clone()));
  }
}

void DatastoreSystemImpl::NotifyDatastore(const std::string& /*event*/,
                                          Quelo::DataArray<Quelo::MoRef>* /*datastore*/) {}

}  // namespace SimPlend
