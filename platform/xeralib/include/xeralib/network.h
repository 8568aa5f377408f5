#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/export.h"

namespace Trunctl::Network {

// The address classes check a text and give it back unchanged. A default address has the empty text.
class XERA_EXPORT Ipv4Address {
 public:
  Ipv4Address() = default;
  // Throws Lib::InvalidAddressException unless the text is a dotted quad.
  explicit Ipv4Address(std::string text);

  const std::string& GetStringAddress() const { return text_; }

 private:
  std::string text_;
};

class XERA_EXPORT Ipv6Address {
 public:
  Ipv6Address() = default;
  // Throws Lib::InvalidAddressException unless the text is an address or empty: IPv6 is optional.
  explicit Ipv6Address(std::string text);

  const std::string& GetStringAddress() const { return text_; }

 private:
  std::string text_;
};

}  // namespace Trunctl::Network

namespace Trunctl::Xera {

// An address of either family.
struct XERA_EXPORT XeraIpAddress {
  XeraIpAddress() = default;
  XeraIpAddress(Network::Ipv4Address address) : ipv4(std::move(address)) {}
  XeraIpAddress(Network::Ipv6Address address) : isIpv6(true), ipv6(std::move(address)) {}

  bool isIpv6 = false;
  Network::Ipv4Address ipv4;
  Network::Ipv6Address ipv6;
};

inline const std::string& XeraIpAddressText(const XeraIpAddress& address) {
  return address.isIpv6 ? address.ipv6.GetStringAddress() : address.ipv4.GetStringAddress();
}

inline constexpr std::string_view kXeraTraffic = "xera";
inline constexpr std::string_view kWitnessTraffic = "witness";

inline constexpr int32_t kDefaultHostUnicastPort = 12321;
inline constexpr int32_t kDefaultMulticastTtl = 5;

// One storage interface in the IPv4 form. The agent side is downstream and the master side upstream.
class XERA_EXPORT XeraNukNicConfig {
 public:
  XeraNukNicConfig() = default;
  XeraNukNicConfig(std::string name, XeraIpAddress agentGroup, XeraIpAddress masterGroup, int32_t agentPort,
                   int32_t masterPort, int32_t hostUnicastPort, int32_t multicastTtl, std::string ifaceUuid);

  const std::string& GetNuknicName() const { return name_; }
  const XeraIpAddress& GetAgentMulticastGroup() const { return agentGroup_; }
  const XeraIpAddress& GetMasterMulticastGroup() const { return masterGroup_; }
  int32_t GetAgentMulticastPort() const { return agentPort_; }
  int32_t GetMasterMulticastPort() const { return masterPort_; }
  int32_t GetHostUnicastPort() const { return hostUnicastPort_; }
  int32_t GetMulticastTTL() const { return multicastTtl_; }
  const std::string& GetIfaceUuid() const { return ifaceUuid_; }

 private:
  std::string name_;
  XeraIpAddress agentGroup_;
  XeraIpAddress masterGroup_;
  int32_t agentPort_ = 0;
  int32_t masterPort_ = 0;
  int32_t hostUnicastPort_ = 0;
  int32_t multicastTtl_ = 0;
  std::string ifaceUuid_;
};

// The same with its IPv6 groups and the kinds of traffic that it carries.
class XERA_EXPORT XeraNukNicConfig2 : public XeraNukNicConfig {
 public:
  // With the default unicast port and TTL, and no UUID yet.
  XeraNukNicConfig2(std::string name, XeraIpAddress agentGroup, XeraIpAddress agentV6Group,
                    XeraIpAddress masterGroup, XeraIpAddress masterV6Group, int32_t agentPort,
                    int32_t masterPort, bool xera, bool witness);
  XeraNukNicConfig2(std::string name, XeraIpAddress agentGroup, XeraIpAddress agentV6Group,
                    XeraIpAddress masterGroup, XeraIpAddress masterV6Group, int32_t agentPort,
                    int32_t masterPort, int32_t hostUnicastPort, int32_t multicastTtl, bool xera,
                    bool witness, std::string ifaceUuid);

  const XeraIpAddress& GetAgentV6MulticastGroup() const { return agentV6Group_; }
  const XeraIpAddress& GetMasterV6MulticastGroup() const { return masterV6Group_; }

  bool xeraTraffic;
  bool witnessTraffic;

 private:
  XeraIpAddress agentV6Group_;
  XeraIpAddress masterV6Group_;
};

}  // namespace Trunctl::Xera
