// The address classes and the interface records of the library's network interface.

#include "xeralib/network.h"

#include <arpa/inet.h>

#include <utility>

#include "xeralib/exceptions.h"

namespace Trunctl::Network {
namespace {

// inet_pton takes exactly the dotted quad (no leading zeros, no short forms) and the textual IPv6 forms.
bool IsAddress(int family, const std::string& text) {
  // Big enough for either family. The parsed bytes are dropped; only the verdict counts.
  unsigned char buffer[sizeof(struct in6_addr)];
  return text.find('\0') == std::string::npos && inet_pton(family, text.c_str(), buffer) == 1;
}

}  // namespace

// The check reads `text_`, because `text` has been moved from by then. An empty text throws here,
// unlike in Ipv6Address.
Ipv4Address::Ipv4Address(std::string text) : text_(std::move(text)) {
  if (!IsAddress(AF_INET, text_)) {
    throw Lib::InvalidAddressException("Invalid IPv4 address: " + text_);
  }
}

Ipv6Address::Ipv6Address(std::string text) : text_(std::move(text)) {
  // An empty text is accepted without a check, so callers must be ready for an Ipv6Address that
  // holds no address.
  if (!text_.empty() && !IsAddress(AF_INET6, text_)) {
    throw Lib::InvalidAddressException("Invalid IPv6 address: " + text_);
  }
}

}  // namespace Trunctl::Network

namespace Trunctl::Xera {

// The two groups share a type, as do the four integers, so swapped arguments compile unnoticed.
XeraNukNicConfig::XeraNukNicConfig(std::string name, XeraIpAddress agentGroup, XeraIpAddress masterGroup,
                                   int32_t agentPort, int32_t masterPort, int32_t hostUnicastPort,
                                   int32_t multicastTtl, std::string ifaceUuid)
    : name_(std::move(name)),
      agentGroup_(std::move(agentGroup)),
      masterGroup_(std::move(masterGroup)),
      agentPort_(agentPort),
      masterPort_(masterPort),
      hostUnicastPort_(hostUnicastPort),
      multicastTtl_(multicastTtl),
      ifaceUuid_(std::move(ifaceUuid)) {}

// Fills in the default unicast port and multicast TTL and leaves the interface UUID empty, then
// delegates, so members are set in one place only.
XeraNukNicConfig2::XeraNukNicConfig2(std::string name, XeraIpAddress agentGroup, XeraIpAddress agentV6Group,
                                     XeraIpAddress masterGroup, XeraIpAddress masterV6Group,
                                     int32_t agentPort, int32_t masterPort, bool xera, bool witness)
    : XeraNukNicConfig2(std::move(name), std::move(agentGroup), std::move(agentV6Group),
                        std::move(masterGroup), std::move(masterV6Group), agentPort, masterPort,
                        kDefaultHostUnicastPort, kDefaultMulticastTtl, xera, witness, "") {}

// The base class takes the plain groups, the ports and the TTL; the V6 groups and the two traffic
// flags stay in this class.
XeraNukNicConfig2::XeraNukNicConfig2(std::string name, XeraIpAddress agentGroup, XeraIpAddress agentV6Group,
                                     XeraIpAddress masterGroup, XeraIpAddress masterV6Group,
                                     int32_t agentPort, int32_t masterPort, int32_t hostUnicastPort,
                                     int32_t multicastTtl, bool xera, bool witness, std::string ifaceUuid)
    : XeraNukNicConfig(std::move(name), std::move(agentGroup), std::move(masterGroup), agentPort, masterPort,
                       hostUnicastPort, multicastTtl, std::move(ifaceUuid)),
      xeraTraffic(xera),
      witnessTraffic(witness),
      agentV6Group_(std::move(agentV6Group)),
      masterV6Group_(std::move(masterV6Group)) {}

}  // namespace Trunctl::Xera
