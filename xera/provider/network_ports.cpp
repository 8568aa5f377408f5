/*
 * Makes the storage library's interface set match what the host asks for and has the result sent
 * to the host agent. The two update methods edit the set and, when something changed, queue a
 * notification. PushNicConfigs is the other half: it reads the interfaces through the bridge
 * again, so a push carries the state at the time it runs, not at the time of the change. The
 * methods keep no data between calls, and the provider's object mutex guards their library and
 * bridge calls.
 */
#include "network_ports.h"

#include <algorithm>
#include <string>

#include "notification_queue.h"
#include "provider_faults.h"
#include "quelo/localizable_message.h"
#include "xeralib/exceptions.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::ConfigInfo;
using Trunctl::Lib::Xera::XeraCtlException;
using Trunctl::Network::Ipv4Address;
using Trunctl::Xera::XeraNukNicConfig;
using PortConfig = ConfigInfo::NetworkInfo::PortConfig;

Lindrel::Ref<Quelo::KeyAnyValue> NamesUnder(const std::string& key, std::vector<std::string> names) {
  auto entry = Lindrel::MakeRef<Quelo::KeyAnyValue>();
  entry->key = key;
  entry->value = Lindrel::MakeRef<Quelo::Array<std::string>>(std::move(names));
  return entry;
}

}  // namespace

NetworkPorts::NetworkPorts(XeraSystemNukProvider& provider) : provider_(provider) {}
NetworkPorts::~NetworkPorts() = default;

void NetworkPorts::RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) {
  provider_.Bridge().RefreshXeraInfo(interfaces, false);
}

void NetworkPorts::RefreshXeraNuknics() {
  try {
    // The refresh calls exist on XeraInfo2, so a library object of another type takes the same
    // logged path as a failed refresh.
    auto* library = dynamic_cast<Trunctl::Xera::XeraInfo2*>(provider_.Library().get());
    if (library == nullptr) {
      throw XeraCtlException("the library has no interface list");
    }
    for (const Trunctl::Xera::XeraNukNicConfig2& nic : library->GetNuknics2()) {
      library->RefreshNuknic(nic.GetNuknicName());
    }
  } catch (const XeraCtlException& error) {
    provider_.GetLogger().Error("Error getting nuknic info: %1",
                                std::string("Could not retrieve nuknic info: ") + error.GetMessage());
  }
}

XeraNukNicConfig NetworkPorts::PortConfigToNukNicConfig(const PortConfig& port) {
  Ipv4Address downstream(kDefaultDownstreamGroup);
  Ipv4Address upstream(kDefaultUpstreamGroup);
  if (port.ipConfig) {
    downstream = Ipv4Address(port.ipConfig->downstreamIpAddress);
    upstream = Ipv4Address(port.ipConfig->upstreamIpAddress);
  }
  // Downstream goes before upstream here; both have the same type, so a swap would still compile.
  return XeraNukNicConfig(port.device, downstream, upstream, kDefaultDownstreamPort, kDefaultUpstreamPort,
                          kDefaultHostUnicastPort, kDefaultMulticastTtl, "");
}

void NetworkPorts::UpdateNetworkPorts(const ConfigInfo::NetworkInfo& info) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  std::vector<const PortConfig*> ports;
  if (info.port) {
    for (size_t i = 0; i < info.port->GetSize(); ++i) {
      // Null entries are skipped. The pointers are borrowed from `info` and must not outlive it.
      if (const PortConfig* port = info.port->Get(i)) {
        ports.push_back(port);
      }
    }
  }
  try {
    Trunctl::Xera::XeraInfo& library = *provider_.Library();
    // The set is copied before the first edit, so the second loop walks only interfaces that
    // existed beforehand. With vmk1 present and only vmk2 listed, vmk2 is stored, then vmk1 is
    // removed, and vmk2 is not compared again.
    const std::vector<XeraNukNicConfig> current = library.GetNuknics();
    bool changed = false;
    for (const PortConfig* port : ports) {
      const bool known = std::any_of(current.begin(), current.end(), [&](const XeraNukNicConfig& nic) {
        return nic.GetNuknicName() == port->device;
      });
      if (!known) {
        log.Info("Adding network port %1", port->device);
        library.StoreNuknic(PortConfigToNukNicConfig(*port));
        log.Info("Done adding network port %1", port->device);
        changed = true;
      }
    }
    for (const XeraNukNicConfig& nic : current) {
      const std::string& name = nic.GetNuknicName();
      bool listed = false;
      for (const PortConfig* port : ports) {
        if (port->device != name) {
          continue;
        }
        listed = true;
        log.Info("Updating existing network port %1", port->device);
        const XeraNukNicConfig wanted = PortConfigToNukNicConfig(*port);
        // Only the groups decide: a rewritten interface gets the default ports, TTL and no UUID.
        if (XeraIpAddressText(nic.GetAgentMulticastGroup()) !=
                XeraIpAddressText(wanted.GetAgentMulticastGroup()) ||
            XeraIpAddressText(nic.GetMasterMulticastGroup()) !=
                XeraIpAddressText(wanted.GetMasterMulticastGroup())) {
          library.StoreNuknic(wanted);
          changed = true;
        } else {
          log.Info("No change to existing network port %1", name);
        }
      }
      if (!listed) {
        log.Info("Removing existing network port %1", name);
        // Witness traffic is not the port list's to remove.
        library.RemoveNuknic(name, false, Trunctl::Xera::kXeraTraffic);
        changed = true;
      }
    }
    // One notification covers all edits of the call; a list that matches the set queues none.
    if (changed) {
      log.Info("Posting update for network configuration");
      provider_.Notifications().NotifyNetworkUpdate();
    }
  } catch (const XeraCtlException& error) {
    // An address that does not parse is another exception type and leaves this method unconverted,
    // whereas UpdateNetworkConfig catches the wider TrunctlException and converts that too.
    log.Error("Error updating XERA network: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

bool NetworkPorts::UpdateNetworkConfig(const NicConfigList& configs) {
  try {
    const bool changed = provider_.Bridge().UpdateNetworkConfig(configs);
    if (changed) {
      provider_.GetLogger().Info("Posting update for adv network configuration");
      provider_.Notifications().NotifyNetworkUpdate();
    }
    return changed;
  } catch (const Trunctl::Lib::TrunctlException& error) {
    provider_.GetLogger().Error("Error updating XERA network with host exception: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

void NetworkPorts::PushNicConfigs() {
  std::vector<std::string> xeraNames;
  std::vector<std::string> witnessNames;
  std::vector<Xerasvc::XeraNicConfig> interfaces;
  {
    // The lock ends with this block, so a slow host agent does not hold up other users of the
    // object.
    const std::lock_guard lock(provider_);
    provider_.Bridge().RefreshXeraInfo(interfaces, true);
  }
  for (const Xerasvc::XeraNicConfig& nic : interfaces) {
    // The two tests are independent: an interface with both flags is named in both lists, one with
    // neither flag in none.
    if (nic.xeraTraffic) {
      xeraNames.push_back(nic.nuknicName);
    }
    if (nic.witnessTraffic) {
      witnessNames.push_back(nic.nuknicName);
    }
  }
  auto nics = Lindrel::MakeRef<Quelo::DataArray<Quelo::KeyAnyValue>>();
  nics->Append(NamesUnder("xera", std::move(xeraNames)).Get());
  nics->Append(NamesUnder("witness", std::move(witnessNames)).Get());
  provider_.Notifications().UpdatePlendProperty(kNicsProperty, nics.Get());
  provider_.Notifications().RefreshNetworkSystem();
}

void XeraSystemNukProvider::RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) {
  Network().RefreshXeraInfo(interfaces);
}

void XeraSystemNukProvider::RefreshXeraNuknics() { Network().RefreshXeraNuknics(); }

}  // namespace Plendsvc
