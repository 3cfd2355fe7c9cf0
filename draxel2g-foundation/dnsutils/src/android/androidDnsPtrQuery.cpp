/*
 * Finds the host names of an IP address by sending a PTR query through ldns, whose functions are
 * reached through dnsLibraries(). The address becomes a reverse name, a new resolver is given its
 * name servers, and the PTR records of the answer are turned into PointerRecord entries. The
 * servers must be set before the query, as the resolver is first emptied of any it came with. Each
 * call builds its own ldns objects and holds them in unique_ptrs, so an early return frees
 * whatever exists by then.
 */
#include "dnsutils/android/androidDnsPtrQuery.h"

#include "dnsutils/DnsLibraries.h"

#include <ldns/ldns.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "NameServers.h"
#include "dnsutils/DnsUtils.h"
#include "dnsutils/android/AndroidDnsServers.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/SystemProperties.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("androidDnsPtrQuery");

namespace {

struct NameDeleter {
    void operator()(ldns_rdf* rdf) const { dnsLibraries().ldns_rdf_deep_free(rdf); }
};
// The deep free also releases the server addresses the resolver holds.
struct ResolverDeleter {
    void operator()(ldns_resolver* resolver) const { dnsLibraries().ldns_resolver_deep_free(resolver); }
};
struct PacketDeleter {
    void operator()(ldns_pkt* packet) const { dnsLibraries().ldns_pkt_free(packet); }
};
// ldns copies the matching records out of the packet, so the list frees its records itself and the
// packet's stay untouched.
struct ListDeleter {
    void operator()(ldns_rr_list* list) const { dnsLibraries().ldns_rr_list_deep_free(list); }
};

// Adds one IPv4 name server. ldns takes no port in the address text, so a
// port given as "address@port" becomes the resolver's port (one port serves
// every server of an ldns resolver; the first one given wins).
bool ldns_add_nameserver_from_string(ldns_resolver* resolver, const std::string& text, bool& portSet) {
    std::string address;
    unsigned port = 0;
    detail::splitServerAddress(text, address, port);
    ldns_rdf* raw = nullptr;
    ldns_status status = dnsLibraries().ldns_str2rdf_a(&raw, address.c_str());
    std::unique_ptr<ldns_rdf, NameDeleter> rdf(raw);
    if (status != LDNS_STATUS_OK || !rdf) {
        DLOG_ERROR(kLog, "LDNS status error: " << dnsLibraries().ldns_get_errorstr_by_id(status));
        return false;
    }
    // The resolver stores its own copy of the address, so rdf still frees this one on return.
    status = dnsLibraries().ldns_resolver_push_nameserver(resolver, rdf.get());
    if (status != LDNS_STATUS_OK) {
        DLOG_ERROR(kLog, "LDNS status error from ldns_resolver_push_nameserver"
                             << dnsLibraries().ldns_get_errorstr_by_id(status));
        return false;
    }
    if (port != 0 && !portSet) {
        dnsLibraries().ldns_resolver_set_port(resolver, static_cast<std::uint16_t>(port));
        portSet = true;
    }
    return true;
}

// Tries three sources in order and stops at the first that is not empty: the custom address, the
// device's list, then the net.dns properties. An address that cannot be added is logged and
// skipped, without moving on to the next source.
void setNameServer(ldns_resolver* resolver) {
    bool portSet = false;
    const std::string custom = DnsUtils::getCustomNameServerAddress();
    if (!custom.empty()) {
        DLOG_INFO(kLog, "Custom Nameserver is set @ " << custom);
        ldns_add_nameserver_from_string(resolver, custom, portSet);
        return;
    }
    const std::vector<std::string> servers = AndroidDnsServers::getDnsServerList();
    if (!servers.empty()) {
        for (const auto& address : servers) {
            DLOG_INFO(kLog, "No Custom Nameserver! Using name server retrieved via JNI @" << address);
            ldns_add_nameserver_from_string(resolver, address, portSet);
        }
        return;
    }
    DLOG_INFO(kLog, "No Custom Nameserver! Using default Server(s).");
    for (const char* property : {"net.dns1", "net.dns2"}) {
        char value[draxelplatform::kSystemPropertyValueMax];
        std::memset(value, 0, sizeof(value));
        const int length = draxelplatform::systemPropertyGet(property, value);
        if (length > 0) {
            DLOG_INFO(kLog, "Setting nameserver: " << value);
            ldns_add_nameserver_from_string(resolver, value, portSet);
        }
    }
}

// The host name of a PTR record without its trailing dot; false when the
// record has no name to give.
bool extractHostName(const ldns_rr* rr, std::string& hostName) {
    const std::size_t fields = dnsLibraries().ldns_rr_rd_count(rr);
    DLOG_INFO(kLog, "Number of RDF on resource records : " << fields);
    if (fields == 0) return false;
    // The target name is the first field of a PTR record. ldns allocates the text, so it is copied
    // and then released with free().
    char* text = dnsLibraries().ldns_rdf2str(dnsLibraries().ldns_rr_rdf(rr, 0));
    if (text == nullptr) {
        DLOG_ERROR(kLog, "Unable to convert rdf to string");
        return false;
    }
    hostName = text;
    std::free(text);
    // "host.example." becomes "host.example"; the root name "." becomes empty and still counts as
    // a name.
    if (!hostName.empty() && hostName.back() == '.') hostName.pop_back();
    return true;
}

}  // namespace

// Leaves records untouched unless the answer holds PTR records; then the old contents are
// replaced. Records without a readable name are skipped, so SUCCESS can come with fewer entries
// than the answer had.
DnsQueryResult::Result AndroidDnsPTRRecordQuery::makeDnsPTRRecordQuery(const std::string& ipAddress,
                                                                       std::vector<PointerRecord>& records) {
    const std::string reverseName = DnsUtils::convertIpToArpaEntry(ipAddress);
    std::unique_ptr<ldns_rdf, NameDeleter> name(dnsLibraries().ldns_dname_new_frm_str(reverseName.c_str()));
    if (!name) return DnsQueryResult::QUERY_FAILED;

    std::unique_ptr<ldns_resolver, ResolverDeleter> resolver(dnsLibraries().ldns_resolver_new());
    if (!resolver) return DnsQueryResult::QUERY_FAILED;
    while (dnsLibraries().ldns_resolver_nameserver_count(resolver.get()) > 0) {
        // Popping hands the address over to the caller, so it is freed here.
        dnsLibraries().ldns_rdf_deep_free(dnsLibraries().ldns_resolver_pop_nameserver(resolver.get()));
    }
    setNameServer(resolver.get());

    // LDNS_RD asks the server to resolve the name recursively, not just from what it already
    // holds.
    std::unique_ptr<ldns_pkt, PacketDeleter> packet(
        dnsLibraries().ldns_resolver_query(resolver.get(), name.get(), LDNS_RR_TYPE_PTR, LDNS_RR_CLASS_IN, LDNS_RD));
    if (!packet) return DnsQueryResult::QUERY_FAILED;

    std::unique_ptr<ldns_rr_list, ListDeleter> list(
        dnsLibraries().ldns_pkt_rr_list_by_type(packet.get(), LDNS_RR_TYPE_PTR, LDNS_SECTION_ANSWER));
    if (!list) {
        DLOG_INFO(kLog, "The PTR record query for '" << ipAddress << "' has Failed  ");
        return DnsQueryResult::QUERY_FAILED;
    }
    const std::size_t count = dnsLibraries().ldns_rr_list_rr_count(list.get());
    if (count == 0) return DnsQueryResult::NO_ANSWER;

    records.clear();
    DLOG_INFO(kLog, "Number resource records : " << count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string hostName;
        if (extractHostName(dnsLibraries().ldns_rr_list_rr(list.get(), i), hostName)) {
            records.emplace_back(hostName, reverseName);
        }
    }
    return DnsQueryResult::SUCCESS;
}

}  // namespace dns
}  // namespace draxel
