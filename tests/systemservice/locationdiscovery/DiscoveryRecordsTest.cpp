/*
 * Pins down the small value types and lookup tables that discovery passes around: their printed
 * text, their equality, and the conversions between service kinds, keys and DNS labels. The tests
 * call the functions directly with fixed values and touch no network. Many outputs are filled with
 * an old value first, because the functions differ in what they leave behind on failure: some
 * clear the output, one keeps it and one writes an invalid kind. Log text is compared too, so a
 * change of wording fails here.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/AuthenticatorMap.h"
#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/records/ConnectionInformation.h"

namespace {

using namespace DraxelUnified;

// Goes through the stream operator, so the tests see the same text as a log statement that streams
// the value.
template <class T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

ConnectionInformation yelt(const std::string& host, unsigned port = 8443) {
    return ConnectionInformation(port, host, "_morvane-yelt", "INTERNAL", "_tcp");
}

TEST(DiscoveryRecords, PrintedForms) {
    EXPECT_EQ(printed(yelt("cm1")), "Protocol=_tcp Address=cm1 Port=8443 Name=_morvane-yelt Scope=INTERNAL");
    // The name before the colon is the label of the connection, and a separator stands even before
    // the first entry. With no connections both the name and the list are empty, which gives the
    // bare form below.
    EXPECT_EQ(printed(ServiceInformation(ServiceRecord::CORVIX, {yelt("cm1")})),
              "_morvane-yelt: [ , Protocol=_tcp Address=cm1 Port=8443 Name=_morvane-yelt Scope=INTERNAL]");
    EXPECT_EQ(printed(ServiceInformation()), ": []");

    // Values 12, 13 and 16 have no text of their own and print as plain numbers, so an unnamed
    // code still shows up in a log.
    const std::pair<std::uint32_t, std::string> codes[] = {
        {0, "SUCCESS"},
        {3, "FAILED_NO_SRV_RECORDS_FOUND"},
        {11, "FAILED_MALFORMED_EMAIL_ADDRESS"},
        {12, "12"},
        {13, "13"},
        {14, "FAILED_UNTRUSTED_CERT"},
        {15, "FAILED_UNKNOWN"},
        {16, "16"},
    };
    for (const auto& [value, text] : codes) {
        const auto code = static_cast<ServiceDiscoveryHandlerResultCode::Code>(value);
        EXPECT_EQ(printed(code), text) << value;
        // The result object has to carry the number through unchanged, including the values
        // without a name.
        EXPECT_EQ(printed(ServiceDiscoveryHandlerResult(code, {}).code), text);
    }

    EXPECT_EQ(DiscoveryLogUtils::getConnectionInformationAsSingleString({yelt("cm1")}), "(cm1)");
    EXPECT_EQ(DiscoveryLogUtils::getConnectionInformationAsSingleString({yelt("cm1"), yelt("cm2")}), "(cm1, cm2)");
    // An empty list gives an empty string, not an empty pair of brackets.
    EXPECT_EQ(DiscoveryLogUtils::getConnectionInformationAsSingleString({}), "");

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Two CORVIX hosts and one LORVIK host make one line: each service's label, then its hosts in
    // brackets, in the order given.
    DiscoveryLogUtils::LogServiceInformationVect(
        "ignored",
        {ServiceInformation(ServiceRecord::CORVIX, {yelt("cm1"), yelt("cm2")}),
         ServiceInformation(ServiceRecord::LORVIK,
                            {ConnectionInformation(5222, "presence1", "_lorviklogin", "INTERNAL", "_tcp")})},
        true);
    EXPECT_TRUE(capture.contains("*-----* DNS services found: _morvane-yelt (cm1, cm2), _lorviklogin (presence1)"));
}

TEST(DiscoveryRecords, EqualityIsExactAndOrdered) {
    EXPECT_EQ(ServiceInformation(), ServiceInformation());
    EXPECT_EQ(ServiceInformation().getServiceRecordType(), ServiceRecord::ADHOC);
    EXPECT_EQ(ServiceInformation().getServiceName(), "");
    // Host names are compared letter by letter here, although DNS itself ignores case.
    EXPECT_NE(yelt("cm1"), yelt("CM1"));
    EXPECT_NE(yelt("cm1", 8443), yelt("cm1", 443));
    EXPECT_NE(yelt("cm1"), ConnectionInformation(8443, "cm1", "_morvane-yelt", "EXTERNAL", "_tcp"));
    const ServiceInformation ab(ServiceRecord::CORVIX, {yelt("a"), yelt("b")});
    EXPECT_EQ(ab, ServiceInformation(ServiceRecord::CORVIX, {yelt("a"), yelt("b")}));
    // The same two hosts in another order make a different service, so a caller that compares
    // results must keep the order stable.
    EXPECT_NE(ab, ServiceInformation(ServiceRecord::CORVIX, {yelt("b"), yelt("a")}));
    EXPECT_NE(ab, ServiceInformation(ServiceRecord::CORVIX_LEGACY, {yelt("a"), yelt("b")}));
    EXPECT_NE(ab, ServiceInformation(ServiceRecord::CORVIX, {yelt("a")}));
    // A default result already reads as SUCCESS with no services, so the code alone does not prove
    // that a lookup took place.
    EXPECT_EQ(ServiceDiscoveryHandlerResult(),
              ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::SUCCESS, {}));
    // The services are equal on both sides, so the code by itself decides.
    EXPECT_NE(ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::SUCCESS, {ab}),
              ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::FAILED_UNKNOWN, {ab}));
}

// Return value 0 means converted and 1 means no match. Each kind goes to text and back, then the
// failures are tried, and last the three tables that link labels, keys and kinds.
TEST(DiscoveryRecords, KindNamesKeysAndLabelsConvert) {
    const std::pair<ServiceRecord::Type, const char*> kinds[] = {
        {ServiceRecord::ADHOC, "ADHOC"},
        {ServiceRecord::CORVIX, "CORVIX"},
        {ServiceRecord::CORVIX_LEGACY, "CORVIX_LEGACY"},
        {ServiceRecord::RUVO, "RUVO"},
        {ServiceRecord::LORVIK, "LORVIK"},
        {ServiceRecord::NUBRA, "NUBRA"},
        {ServiceRecord::PLEXA, "PLEXA"},
        {ServiceRecord::EDGE, "EDGE"},
        {ServiceRecord::ALL, "ALL"},
    };
    for (const auto& [type, name] : kinds) {
        std::string text = "stale";
        EXPECT_EQ(AuthenticatorMap::convertServiceRecordTypeToString(type, text), 0);
        EXPECT_EQ(text, name);
        // Starts from a number that is none of the kinds in the table, so a call that returned 0
        // without writing would be noticed.
        auto back = static_cast<ServiceRecord::Type>(42);
        EXPECT_EQ(AuthenticatorMap::convertStringToServiceRecord(name, back), 0);
        EXPECT_EQ(back, type);
    }
    std::string text = "stale";
    // No kind has the value 9. The text is cleared on failure, so the stale content is gone.
    EXPECT_EQ(AuthenticatorMap::convertServiceRecordTypeToString(static_cast<ServiceRecord::Type>(9), text), 1);
    EXPECT_EQ(text, "");
    auto unchanged = ServiceRecord::EDGE;
    // Names match in exact case, so corvix is not CORVIX. Unlike the conversion above, this one
    // leaves its output as it was when it fails.
    EXPECT_EQ(AuthenticatorMap::convertStringToServiceRecord("corvix", unchanged), 1);
    EXPECT_EQ(unchanged, ServiceRecord::EDGE);

    // Several labels can share one kind: both phone labels belong to CORVIX_LEGACY, and _sip and
    // _sips to RUVO. That is why a label leads to one kind, but a kind leads back to a list of
    // labels. The order of the rows counts as well, because the list for ALL is compared with it
    // below.
    const std::tuple<const char*, const char*, ServiceRecord::Type> labels[] = {
        {"_morvane-yelt", "CORVIX_MORVANE_YELT", ServiceRecord::CORVIX},
        {"_morvane-phone-tftp", "CORVIX_LEGACY_TFTP", ServiceRecord::CORVIX_LEGACY},
        {"_morvane-phone-http", "CORVIX_LEGACY_TARNIC", ServiceRecord::CORVIX_LEGACY},
        {"_sip", "RUVO_SIP", ServiceRecord::RUVO},
        {"_sips", "RUVO_SIPS", ServiceRecord::RUVO},
        {"_lorviklogin", "LORVIK_LORVIKLOGIN", ServiceRecord::LORVIK},
        {"_xmpp-client", "NUBRA_XMPP_CLIENT", ServiceRecord::NUBRA},
        {"_morvanewtp", "PLEXA_MORVANEWTP", ServiceRecord::PLEXA},
        {"_pontra-edge", "EDGE_MORVANEEDGE", ServiceRecord::EDGE},
    };
    std::vector<std::string> all;
    for (const auto& [label, key, type] : labels) {
        EXPECT_EQ(AuthenticatorMap::convertConnectionInformationServiceName(label), key);
        ServiceRecord::Type mapped = ServiceRecord::ADHOC;
        EXPECT_EQ(AuthenticatorMap::mapServiceName(key, mapped), 0);
        EXPECT_EQ(mapped, type);
        EXPECT_EQ(AuthenticatorMap::mapSrvServiceNameToType(label, mapped), 0);
        EXPECT_EQ(mapped, type);
        all.emplace_back(label);
    }
    ServiceRecord::Type failed = ServiceRecord::CORVIX;
    EXPECT_EQ(AuthenticatorMap::convertConnectionInformationServiceName("_unknown"), "");
    EXPECT_EQ(AuthenticatorMap::mapSrvServiceNameToType("_unknown", failed), 1);
    // On failure the kind becomes 9, which has no name, instead of keeping CORVIX. A caller that
    // ignores the return value ends up with an invalid kind.
    EXPECT_EQ(failed, static_cast<ServiceRecord::Type>(9));

    // The old entry must disappear: the call replaces the list and does not append to it.
    std::vector<std::string> found = {"old"};
    EXPECT_EQ(AuthenticatorMap::mapServiceRecordTypeToSrvNames(ServiceRecord::ALL, found), 0);
    EXPECT_EQ(found, all);
    EXPECT_EQ(AuthenticatorMap::mapServiceRecordTypeToSrvNames(ServiceRecord::RUVO, found), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"_sip", "_sips"}));
    // ADHOC has no label to query, so it fails like an unknown kind. The list still held the two
    // RUVO labels and has to come back empty.
    EXPECT_EQ(AuthenticatorMap::mapServiceRecordTypeToSrvNames(ServiceRecord::ADHOC, found), 1);
    EXPECT_TRUE(found.empty());
    found = {"old"};
    EXPECT_EQ(AuthenticatorMap::mapServiceRecordTypeToSrvNames(static_cast<ServiceRecord::Type>(9), found), 1);
    EXPECT_TRUE(found.empty());
}

TEST(DiscoveryRecords, CloudLookupResults) {
    const auto known = CasLookupResult::buildCasLookupResult(CasLookupResult::IS_NUBRA_CUSTOMER,
                                                             "https://cas.example:8443/cas/FederatedSSO?org=a.com",
                                                             true, false, "https://zuq.example");
    EXPECT_EQ(printed(known),
              "Code: IS_NUBRA_CUSTOMER; CasUrl: https://cas.example:8443/cas/FederatedSSO?org=a.com; supportsSSO: 1; "
              "allowEmbeddedSafari: 0; zuqEndpoint: https://zuq.example");
    // Just scheme, host and port remain; the path and the org parameter are cut off.
    EXPECT_EQ(known.getNubraServerAttempted(), "https://cas.example:8443");
    EXPECT_EQ(CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER).getNubraServerAttempted(), "");

    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // A definite answer needs the URL it came from. Without one, NOT_NUBRA_CUSTOMER is turned into
    // UNKNOWN_CUSTOMER and a warning is logged.
    const auto noUrl = CasLookupResult::buildCasLookupResult(CasLookupResult::NOT_NUBRA_CUSTOMER, "");
    EXPECT_EQ(noUrl.code, CasLookupResult::UNKNOWN_CUSTOMER);
    EXPECT_TRUE(capture.contains("Attempted to build a successful cas lookup result with an empty queried URL"));
    // The reverse also holds: an unknown result drops the URL passed in.
    EXPECT_EQ(CasLookupResult::buildCasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER, "https://x").casUrlQueried, "");

    // Two unknown results are equal whatever their other fields hold; here the URL and supportsSSO
    // differ. For a known customer the fields count, so a changed zuqEndpoint is enough to make
    // the results differ.
    auto unknownA = CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER);
    auto unknownB = unknownA;
    unknownB.casUrlQueried = "https://other";
    unknownB.supportsSSO = true;
    EXPECT_EQ(unknownA, unknownB);
    auto changed = known;
    changed.zuqEndpoint = "https://elsewhere";
    EXPECT_NE(known, changed);
    EXPECT_EQ(printed(static_cast<CasLookupResult::Code>(7)), "7");

    const CachedNubraResult cached(CachedNubraResult::IS_NUBRA_CUSTOMER, "https://cas.example", true, true,
                                   "https://zuq", "a.com");
    EXPECT_EQ(cached.result.casUrlQueried, "https://cas.example/cas/FederatedSSO?org=a.com");
    EXPECT_EQ(printed(cached),
              "IS_NUBRA_CUSTOMER, Code: IS_NUBRA_CUSTOMER; CasUrl: https://cas.example/cas/FederatedSSO?org=a.com; "
              "supportsSSO: 1; allowEmbeddedSafari: 1; zuqEndpoint: https://zuq");
    // The cache tells three kinds of failure apart, but the lookup result has one code for them.
    // Passing a server and a domain does not change that.
    for (auto code :
         {CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND, CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN,
          CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER}) {
        EXPECT_EQ(CachedNubraResult::asCasLookupResultCode(code), CasLookupResult::UNKNOWN_CUSTOMER);
        EXPECT_EQ(CachedNubraResult(code, "https://cas", false, false, "", "a.com").result.code,
                  CasLookupResult::UNKNOWN_CUSTOMER);
    }
    // Built from the code alone there is no queried URL, and the negative answer becomes unknown
    // here as well.
    EXPECT_EQ(CachedNubraResult(CachedNubraResult::NOT_NUBRA_CUSTOMER).result.code, CasLookupResult::UNKNOWN_CUSTOMER);
}

TEST(DiscoveryRecords, ServiceEventCodeNames) {
    using E = SystemServiceEventCodesEnum;
    // Numbers without an event give an empty string, not the text Unknown, which belongs to code
    // 1. The rows 1000 and 1011 lie just outside 1001 and 1010 and catch a range that is one too
    // wide.
    const std::pair<std::uint32_t, const char*> rows[] = {
        {1, "Unknown"},
        {5, ""},
        {99, "ConfigChangeSignout"},
        {602, "SSONubraCloudError"},
        {701, "ZuqalProvisioningUser"},
        {1000, ""},
        {1001, "ServiceDiscoveryFailure"},
        {1010, "ServiceDiscoveryNoUserLookup"},
        {1011, ""},
        {0, ""},
    };
    for (const auto& [code, name] : rows) {
        EXPECT_EQ(E::toString(static_cast<E::SystemServiceEventCodes>(code)), name) << code;
    }
}

}  // namespace
