// Network interfaces and the configuration information: plain calls into the library's information object,
// under no lock of the bridge. The library's master group is an interface's upstream side and its agent group
// the downstream side, both ways.

#include <algorithm>
#include <set>

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

using Lindrel::Ref;
using Trunctl::Lib::Xera::XeraCtlException;
using Trunctl::Xera::XeraInfo2;
using Trunctl::Xera::XeraIpAddress;
using Trunctl::Xera::XeraIpAddressText;
using Trunctl::Xera::XeraNukNicConfig2;

namespace {

// Every information object of the library is of the extended form.
XeraInfo2& Extended(const std::shared_ptr<Trunctl::Xera::XeraInfo>& library) {
  auto* extended = dynamic_cast<XeraInfo2*>(library.get());
  if (extended == nullptr) {
    throw XeraCtlException("The storage-control library has no interface configuration");
  }
  return *extended;
}

XeraIpAddress Ipv4(const std::string& text) { return XeraIpAddress(Trunctl::Network::Ipv4Address(text)); }
XeraIpAddress Ipv6(const std::string& text) { return XeraIpAddress(Trunctl::Network::Ipv6Address(text)); }

XeraNicConfig ToNicConfig(const XeraNukNicConfig2& nic) {
  XeraNicConfig config;
  config.nuknicName = nic.GetNuknicName();
  config.upstreamIpV4Address = XeraIpAddressText(nic.GetMasterMulticastGroup());
  config.downstreamIpV4Address = XeraIpAddressText(nic.GetAgentMulticastGroup());
  config.upstreamIpV6Address = XeraIpAddressText(nic.GetMasterV6MulticastGroup());
  config.downstreamIpV6Address = XeraIpAddressText(nic.GetAgentV6MulticastGroup());
  config.upstreamPort = nic.GetMasterMulticastPort();
  config.downstreamPort = nic.GetAgentMulticastPort();
  config.xeraTraffic = nic.xeraTraffic;
  config.witnessTraffic = nic.witnessTraffic;
  return config;
}

// The first difference decides, in the order that the fields are compared.
bool Differs(const XeraNukNicConfig2& nic, const XeraNicConfig& wanted) {
  return XeraIpAddressText(nic.GetMasterMulticastGroup()) != wanted.upstreamIpV4Address ||
         XeraIpAddressText(nic.GetAgentMulticastGroup()) != wanted.downstreamIpV4Address ||
         XeraIpAddressText(nic.GetMasterV6MulticastGroup()) != wanted.upstreamIpV6Address ||
         XeraIpAddressText(nic.GetAgentV6MulticastGroup()) != wanted.downstreamIpV6Address ||
         nic.xeraTraffic != wanted.xeraTraffic || nic.witnessTraffic != wanted.witnessTraffic ||
         nic.GetMasterMulticastPort() != wanted.upstreamPort ||
         nic.GetAgentMulticastPort() != wanted.downstreamPort;
}

const XeraNicConfig* FindRequested(const std::vector<std::shared_ptr<XeraNicConfig>>& requested,
                                   const std::string& name) {
  for (const std::shared_ptr<XeraNicConfig>& wanted : requested) {
    if (wanted != nullptr && wanted->nuknicName == name) {
      return wanted.get();
    }
  }
  return nullptr;
}

void CheckUniqueNames(const Lindrel::Service::Logger& logger,
                      const std::vector<std::shared_ptr<XeraNicConfig>>& requested) {
  std::set<std::string> seen;
  for (const std::shared_ptr<XeraNicConfig>& wanted : requested) {
    if (wanted != nullptr && !seen.insert(wanted->nuknicName).second) {
      logger.Error("Error validating nic info: duplicate interface names found: \"%1\"", wanted->nuknicName);
      Ref<Kiv::Fault::DuplicateXeraNetworkInterface> fault =
          Lindrel::MakeRef<Kiv::Fault::DuplicateXeraNetworkInterface>();
      fault->device = wanted->nuknicName;
      fault->Throw();
    }
  }
}

}  // namespace

// Configuration information

void XeraManagerImpl::GetConfigInfo(Ref<Kiv::Xera::Host::ConfigInfoEx>& config) {
  if (config == nullptr) {
    config = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfoEx>();
  }
  const std::shared_ptr<Trunctl::Xera::XeraInfo> library = GetLibrary();
  try {
    MarshalClusterInfo(*library, config.Get());
  } catch (const XeraCtlException& error) {
    logger_->Error("Error getting cluster info: %1", error.GetMessage());
  }
  try {
    MarshalNetworkInfo(*library, config.Get());
  } catch (const XeraCtlException& error) {
    logger_->Error("Error getting network info: %1", error.GetMessage());
  }
  try {
    MarshalFaultDomainInfo(*logger_, *library, config.Get());
  } catch (const XeraCtlException& error) {
    logger_->Error("Error getting host fault domain info: %1", error.GetMessage());
  }
}

void MarshalNetworkInfo(Trunctl::Xera::XeraInfo& library, Kiv::Xera::Host::ConfigInfoEx* config) {
  using NetworkInfo = Kiv::Xera::Host::ConfigInfo::NetworkInfo;
  Ref<NetworkInfo> network = Lindrel::MakeRef<NetworkInfo>();
  const std::vector<Trunctl::Xera::XeraNukNicConfig> nics = library.GetNuknics();
  if (!nics.empty()) {
    Ref<Quelo::DataArray<NetworkInfo::PortConfig>> ports =
        Lindrel::MakeRef<Quelo::DataArray<NetworkInfo::PortConfig>>();
    for (const Trunctl::Xera::XeraNukNicConfig& nic : nics) {
      try {
        Ref<Kiv::Xera::Host::IpConfig> address = Lindrel::MakeRef<Kiv::Xera::Host::IpConfig>();
        address->upstreamIpAddress = XeraIpAddressText(nic.GetMasterMulticastGroup());
        address->downstreamIpAddress = XeraIpAddressText(nic.GetAgentMulticastGroup());
        Ref<NetworkInfo::PortConfig> port = Lindrel::MakeRef<NetworkInfo::PortConfig>();
        port->device = nic.GetNuknicName();
        port->ipConfig = address;
        ports->Append(port.Get());
      } catch (const Quelo::MethodFault::Exception& fault) {
        Util::XeraUtil::GetLogger()->Error("Error getting port info when marshalling network info: %1",
                                           fault.GetMessage());
      }
    }
    network->port = ports;
  }
  config->networkInfo = network;
}

void MarshalFaultDomainInfo(const Lindrel::Service::Logger& logger, Trunctl::Xera::XeraInfo& library,
                            Kiv::Xera::Host::ConfigInfoEx* config) {
  Ref<Kiv::Xera::Host::ConfigInfo::FaultDomainInfo> faultDomain =
      Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfo::FaultDomainInfo>();
  try {
    faultDomain->name = library.GetFaultDomainName();
  } catch (const XeraCtlException& error) {
    logger.Error("Error retrieving host fault domain info when marshalling: %1", error.GetMessage());
  }
  config->faultDomainInfo = faultDomain;
}

// Network interfaces

void XeraManagerImpl::RefreshXeraInfo(std::vector<XeraNicConfig>& interfaces, bool refresh) {
  const std::shared_ptr<Trunctl::Xera::XeraInfo> library = GetLibrary();
  XeraInfo2& extended = Extended(library);
  if (refresh) {
    try {
      extended.Refresh();
    } catch (const XeraCtlException& error) {
      logger_->Warning("Failed to refresh XERA info %1", error.GetMessage());
    }
  }
  const std::vector<XeraNukNicConfig2> nics = extended.GetNuknics2();
  interfaces.reserve(interfaces.size() + nics.size());
  for (const XeraNukNicConfig2& nic : nics) {
    interfaces.push_back(ToNicConfig(nic));
  }
}

bool XeraManagerImpl::UpdateNetworkConfig(const std::vector<std::shared_ptr<XeraNicConfig>>& requested) {
  const std::shared_ptr<Trunctl::Xera::XeraInfo> library = GetLibrary();
  XeraInfo2& extended = Extended(library);
  CheckUniqueNames(*logger_, requested);
  try {
    const std::vector<XeraNukNicConfig2> current = extended.GetNuknics2();
    logger_->Verbose("Dump IP config from XeraInfo:%1", current.size());
    bool changed = false;

    for (size_t index = 0; index < requested.size(); ++index) {
      if (requested[index] != nullptr) {
        logger_->Verbose("Nuknic name[%1]: %2", index, requested[index]->nuknicName);
      }
    }
    for (const std::shared_ptr<XeraNicConfig>& wanted : requested) {
      if (wanted == nullptr) {
        continue;
      }
      const bool exists = std::any_of(current.begin(), current.end(), [&](const XeraNukNicConfig2& nic) {
        return nic.GetNuknicName() == wanted->nuknicName;
      });
      if (exists) {
        continue;
      }
      logger_->Info("Adding network port %1", wanted->nuknicName);
      extended.StoreNuknic2(XeraNukNicConfig2(
          wanted->nuknicName, Ipv4(wanted->downstreamIpV4Address), Ipv6(wanted->downstreamIpV6Address),
          Ipv4(wanted->upstreamIpV4Address), Ipv6(wanted->upstreamIpV6Address), wanted->downstreamPort,
          wanted->upstreamPort, wanted->xeraTraffic, wanted->witnessTraffic));
      logger_->Info("Done adding network port %1", wanted->nuknicName);
      changed = true;
    }

    for (const XeraNukNicConfig2& nic : current) {
      const std::string& name = nic.GetNuknicName();
      const XeraNicConfig* wanted = FindRequested(requested, name);
      if (wanted == nullptr) {
        logger_->Info("Removing existing network port %1", name);
        extended.RemoveNuknic(name, false, Trunctl::Xera::kXeraTraffic);
        extended.RemoveNuknic(name, false, Trunctl::Xera::kWitnessTraffic);
        logger_->Info("Removd existing network port %1", name);
        changed = true;
        continue;
      }
      logger_->Info("Updating existing network port %1", name);
      if (!Differs(nic, *wanted)) {
        logger_->Info("No change to existing network port %1", name);
        continue;
      }
      extended.StoreNuknic2(XeraNukNicConfig2(
          name, Ipv4(wanted->downstreamIpV4Address), Ipv6(wanted->downstreamIpV6Address),
          Ipv4(wanted->upstreamIpV4Address), Ipv6(wanted->upstreamIpV6Address), wanted->downstreamPort,
          wanted->upstreamPort, nic.GetHostUnicastPort(), nic.GetMulticastTTL(), wanted->xeraTraffic,
          wanted->witnessTraffic, nic.GetIfaceUuid()));
      logger_->Info("Updated existing network port %1", name);
      changed = true;
    }
    return changed;
  } catch (const XeraCtlException& error) {
    logger_->Error("Error updating XERA network: %1", error.GetMessage());
    Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
    fault->reason = error.GetMessage();
    fault->Throw();
  }
}

}  // namespace Xerasvc
