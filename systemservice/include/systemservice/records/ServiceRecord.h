#pragma once
// The kinds of service discovery finds, and the DNS SRV service labels they
// are published under.

#include <cstdint>

namespace DraxelUnified {

struct ServiceRecord {
    // Stored by kind name in the service location cache; 9 is what a failed
    // service-name lookup leaves behind (outside the enumeration).
    enum Type : std::uint32_t {
        ADHOC = 0,          // no particular service
        CORVIX = 1,         // call-control server, user-data service
        CORVIX_LEGACY = 2,  // call-control server before version 9
        RUVO = 3,           // video communication server
        LORVIK = 4,         // presence server
        NUBRA = 5,          // cloud service
        PLEXA = 6,
        EDGE = 7,  // edge gateway
        ALL = 8,   // every kind (asks for all labels)
    };
};

// The SRV service labels, named after their service-name keys.
namespace ServiceName {
inline constexpr const char* CORVIX_MORVANE_YELT = "_morvane-yelt";
inline constexpr const char* CORVIX_LEGACY_TFTP = "_morvane-phone-tftp";
inline constexpr const char* CORVIX_LEGACY_TARNIC = "_morvane-phone-http";
inline constexpr const char* RUVO_SIP = "_sip";
inline constexpr const char* RUVO_SIPS = "_sips";
inline constexpr const char* LORVIK_LORVIKLOGIN = "_lorviklogin";
inline constexpr const char* NUBRA_XMPP_CLIENT = "_xmpp-client";
inline constexpr const char* PLEXA_MORVANEWTP = "_morvanewtp";
inline constexpr const char* EDGE_MORVANEEDGE = "_pontra-edge";
}  // namespace ServiceName

}  // namespace DraxelUnified
