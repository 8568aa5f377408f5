// The entries to the information object.

#include "xeralib/plugin.h"

#include "xeralib/nukctl.h"

namespace Trunctl {

std::shared_ptr<Xera::XeraInfo> XeraPlugin::GetXeraInfo() const {
  return std::make_shared<Xera::XeraInfo2>();
}

std::shared_ptr<XeraPlugin> XeraPluginFactory::GetXeraPlugin() { return std::make_shared<XeraPlugin>(); }

}  // namespace Trunctl

namespace NukCtl::Xera {

std::shared_ptr<Trunctl::Xera::XeraInfo> XeraPluginImpl::GetXeraInfo() const {
  return std::make_shared<Trunctl::Xera::XeraInfo2>();
}

}  // namespace NukCtl::Xera
