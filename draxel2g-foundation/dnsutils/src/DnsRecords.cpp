/*
 * Gives query types, result codes and records a readable text form for streams, and compares
 * service records by value.
 */
#include "dnsutils/DnsRecords.h"

namespace draxel {
namespace dns {

// The switch has no default, so a compiler can warn when a new enumerator is left out here.
std::ostream& operator<<(std::ostream& os, DnsQueryType type) {
    switch (type) {
        case DnsQueryType::A:
            return os << "A";
        case DnsQueryType::AAAA:
            return os << "AAAA";
        case DnsQueryType::PTR:
            return os << "PTR";
        case DnsQueryType::TXT:
            return os << "TXT";
        case DnsQueryType::SRV:
            return os << "SRV";
    }
    // A value outside the enumerators is printed as its number. The cast matters: streaming type
    // itself would call this operator again without end.
    return os << static_cast<int>(type);
}

std::ostream& operator<<(std::ostream& os, DnsQueryResult::Result result) {
    switch (result) {
        case DnsQueryResult::SUCCESS:
            return os << "SUCCESS";
        case DnsQueryResult::NO_ANSWER:
            return os << "NO_ANSWER";
        case DnsQueryResult::QUERY_FAILED:
            return os << "QUERY_FAILED";
        case DnsQueryResult::PARSE_FAILED:
            return os << "PARSE_FAILED";
        case DnsQueryResult::TIMED_OUT:
            return os << "TIMED_OUT";
        case DnsQueryResult::NAME_ERROR:
            return os << "NAME_ERROR";
        case DnsQueryResult::SERVER_FAIL:
            return os << "SERVER_FAIL";
        case DnsQueryResult::INTERFACE_UNAVAILABLE:
            return os << "INTERFACE_UNAVAILABLE";
    }
    // Cast for the same reason as above, here to an unsigned number.
    return os << static_cast<unsigned>(result);
}

std::ostream& operator<<(std::ostream& os, const TXTRecord& record) { return os << "Text: " << record.getText(); }

// Two records are equal only when all four fields match; the numbers are compared first, so the
// target is looked at only when they agree.
bool ServiceResourceRecord::operator==(const ServiceResourceRecord& other) const {
    return priority_ == other.priority_ && weight_ == other.weight_ && port_ == other.port_ && target_ == other.target_;
}

std::ostream& operator<<(std::ostream& os, const ServiceResourceRecord& record) {
    return os << "Target: " << record.getTarget() << "\tPort: " << record.getPort()
              << "\tPriority: " << record.getPriority() << "\tWeight: " << record.getWeight();
}

}  // namespace dns
}  // namespace draxel
