#pragma once

// The storage network: ports, interfaces and the pushes of them to the host agent. The library's interface
// set is the state; nothing of it is kept here. Every change queues one "RefreshXeraNetwork" notification.

#include <cstdint>
#include <vector>

#include "xera_system_nuk_provider.h"
#include "xeralib/network.h"

namespace Plendsvc {

// The groups that a port without addresses gets, and the ports, TTL and unicast port of every interface
// that a port list writes.
inline constexpr char kDefaultUpstreamGroup[] = "224.1.2.3";
inline constexpr char kDefaultDownstreamGroup[] = "224.2.3.4";
inline constexpr int32_t kDefaultDownstreamPort = 23451;
inline constexpr int32_t kDefaultUpstreamPort = 12345;
inline constexpr int32_t kDefaultHostUnicastPort = 12321;
inline constexpr int32_t kDefaultMulticastTtl = 5;

// The host-agent property that lists the interfaces by the traffic they carry.
inline constexpr char kNicsProperty[] = "xerasystem.nics";

class NetworkPorts {
 public:
  explicit NetworkPorts(XeraSystemNukProvider& provider);
  ~NetworkPorts();
  NetworkPorts(const NetworkPorts&) = delete;
  NetworkPorts& operator=(const NetworkPorts&) = delete;

  // The interfaces as the bridge last read them. Takes no lock; callers hold the object mutex.
  void RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces);
  // Has the library publish each interface's address again. A library failure ends the walk and is only
  // logged. The caller holds the object mutex.
  void RefreshXeraNuknics();
  // Makes the library's xera interfaces those of the port list (IPv4, fixed ports): adds the new ones,
  // rewrites those whose groups changed and takes xera traffic off the ones the list leaves out. A library
  // failure becomes `Quelo::Fault::SystemError`; what changed before it stays. The caller holds the object
  // mutex.
  void UpdateNetworkPorts(const Kiv::Xera::Host::ConfigInfo::NetworkInfo& info);
  // Applies full interface configurations through the bridge; whether anything changed. A library
  // exception becomes `Quelo::Fault::SystemError`; the bridge's faults pass. The caller holds the object
  // mutex.
  bool UpdateNetworkConfig(const NicConfigList& configs);
  // The work of "RefreshXeraNetwork": pushes the interface names by traffic type to the host agent, then
  // has its network system refresh. Takes the object mutex only around the interface read; host-agent
  // failures pass to the caller.
  void PushNicConfigs();

  // The library's record for one port of a port list. Throws the address class's exception for an
  // upstream or downstream text that is not an IPv4 address.
  static Trunctl::Xera::XeraNukNicConfig PortConfigToNukNicConfig(
      const Kiv::Xera::Host::ConfigInfo::NetworkInfo::PortConfig& port);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
