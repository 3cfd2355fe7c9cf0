// Reverse-lookup names agree with the usual tools (dig -x, python3's
// ipaddress), and PTR lookups of such addresses find their records.

#include <sstream>
#include <string>
#include <vector>

#include "DnsFixture.h"
#include "TestSupport.h"

using namespace draxel::dns;

namespace {

// Hex-only texts and texts with a dotted IPv4 tail, in lower case (the
// hex-only conversion keeps the case it is given).
const char* const kAddresses[] = {
    "192.0.2.10",
    "10.0.0.1",
    "::",
    "::1",
    "2001:db8::1",
    "2001:db8::",
    "fe80:1:2:3:4:5:6:7",
    "1:2:3:4:5:6:7::",
    "::ffff:192.0.2.1",
    "::ffff:192.0.2.10",
    "64:ff9b::192.0.2.33",
    "1:2:3:4:5:6:1.2.3.4",
    "::1.2.3.4",
    "::ffff:0.0.0.0",
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The question names dig sends for `dig -x` of each address, without the
// root dot. dig is pointed at the loopback server so nothing leaves it.
std::vector<std::string> digReverseNames(std::uint16_t port) {
    std::string command = "dig +noall +question +tries=1 +time=5 @127.0.0.1 -p " + std::to_string(port);
    for (const char* address : kAddresses) command += std::string(" -x ") + address;
    int status = -1;
    const std::string output = zarviktest::commandOutput(command + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << command;
    std::vector<std::string> names;
    for (const auto& line : lines(output)) {
        // ";4.3.2.1.in-addr.arpa.\t\tIN\tPTR": the question of each reply,
        // which the server copies from the query dig sent.
        if (line.rfind(";;", 0) == 0 || line[0] != ';') continue;
        std::string name = line.substr(1, line.find_first_of(" \t") - 1);
        if (!name.empty() && name.back() == '.') name.pop_back();
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> pythonReverseNames() {
    std::string command =
        "python3 -c 'import ipaddress, sys\nfor a in sys.argv[1:]: print(ipaddress.ip_address(a).reverse_pointer)'";
    for (const char* address : kAddresses) command += std::string(" '") + address + "'";
    int status = -1;
    const std::string output = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << command;
    return lines(output);
}

}  // namespace

using DnsReverseNameTest = DnsServerTest;

TEST_F(DnsReverseNameTest, NamesMatchDigAndPython) {
    std::vector<std::string> ours;
    for (const char* address : kAddresses) ours.push_back(DnsUtils::convertIpToArpaEntry(address));
    EXPECT_EQ(ours, pythonReverseNames());
    EXPECT_EQ(ours, digReverseNames(server().port()));
}

TEST_F(DnsReverseNameTest, DottedTailsOnlyWhenTheyAreAddresses) {
    // Upper-case letters of a dotted-tail address come out in lower case, as
    // the tools print them; a dotted tail that is no address builds no name.
    EXPECT_EQ(DnsUtils::convertIpV6ToArpaEntry("::FFFF:192.0.2.1"),
              DnsUtils::convertIpV6ToArpaEntry("::ffff:192.0.2.1"));
    for (const char* text :
         {"::ffff:192.0.2", "::ffff:192.0.2.256", "1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3.4:5", "a.b.c.d"}) {
        EXPECT_EQ(DnsUtils::convertIpV6ToArpaEntry(text), "") << text;
    }
}

TEST_F(DnsReverseNameTest, PointerLookupsOfDottedTailAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"::ffff:192.0.2.10", "mapped.test.lan"},
        {"64:ff9b::192.0.2.33", "nat64.test.lan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<PointerRecord> ptr;
        ASSERT_EQ(DnsUtils::executePtrRecordQuery(c.first, ptr), DnsQueryResult::SUCCESS);
        ASSERT_EQ(ptr.size(), 1u);
        EXPECT_EQ(ptr[0].getHostName(), c.second);
        EXPECT_EQ(ptr[0].getIpArpaEntry(), DnsUtils::convertIpToArpaEntry(c.first));
    }
}
