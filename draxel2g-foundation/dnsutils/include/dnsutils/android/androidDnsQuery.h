/*
 * Splits a DNS lookup into a shared driver in the base class and two steps that each record type
 * supplies: makeQuery asks the question and parseResults turns the answer into records. The steps
 * share no arguments for the answer itself; its bytes and length sit in the base class between
 * them. Constructors of the typed classes are protected, so outside callers go through the static
 * functions, passing the vector that is to receive the records.
 */
#pragma once
// Single SRV, A, AAAA and TXT lookups over libunbound, one resolver context
// per lookup, forwarding to the chosen name servers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dnsutils/DnsRecords.h"

// Declared at global scope to match libunbound's own types; pointers are all this header needs, so
// including it does not pull in unbound.h.
struct ub_ctx;
struct ub_result;

namespace draxel {
namespace dns {

class AndroidDnsRecordQuery {
public:
    AndroidDnsRecordQuery() = default;
    virtual ~AndroidDnsRecordQuery();
    AndroidDnsRecordQuery(const AndroidDnsRecordQuery&) = delete;
    AndroidDnsRecordQuery& operator=(const AndroidDnsRecordQuery&) = delete;

    // Drives one lookup: context, name servers, interface check, query, parse.
    DnsQueryResult::Result makeDnsQuery(const std::string& name);

protected:
    // `result` refers to the caller's pointer, so a result stored by an override is visible to the
    // caller after the return, even when the code returned is a failure.
    virtual DnsQueryResult::Result makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) = 0;
    virtual DnsQueryResult::Result parseResults() = 0;

    // Signed, whereas the AndroidDnsRecordParser functions take a size_t: a length of -1 handed on
    // unchecked would turn into the largest size_t.
    std::unique_ptr<std::uint8_t[]> answer_;
    std::int32_t answerLength_ = 0;
};

class AndroidDnsSrvRecordQuery : public AndroidDnsRecordQuery {
public:
    static DnsQueryResult::Result makeDnsSrvRecordQuery(const std::string& name,
                                                        std::vector<ServiceResourceRecord>& records);

protected:
    explicit AndroidDnsSrvRecordQuery(std::vector<ServiceResourceRecord>& records) : records_(records) {}
    DnsQueryResult::Result makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) override;
    DnsQueryResult::Result parseResults() override;

private:
    // The caller's own vector, not a copy, so it must outlive this object.
    std::vector<ServiceResourceRecord>& records_;
};

class AndroidDnsARecordQuery : public AndroidDnsRecordQuery {
public:
    static DnsQueryResult::Result makeDnsARecordQuery(const std::string& name, std::vector<ARecord>& records);

protected:
    explicit AndroidDnsARecordQuery(std::vector<ARecord>& records) : records_(records) {}
    DnsQueryResult::Result makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) override;
    DnsQueryResult::Result parseResults() override;

private:
    std::vector<ARecord>& records_;
    // parseResults takes no arguments, yet parsing A records needs a name for each ARecord; the
    // SRV and TXT parsers need none.
    std::string name_;
};

class AndroidDnsAAAARecordQuery : public AndroidDnsRecordQuery {
public:
    static DnsQueryResult::Result makeDnsAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& records);

protected:
    explicit AndroidDnsAAAARecordQuery(std::vector<AAAARecord>& records) : records_(records) {}
    DnsQueryResult::Result makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) override;
    DnsQueryResult::Result parseResults() override;

private:
    std::vector<AAAARecord>& records_;
    std::string name_;
};

class AndroidDnsTXTRecordQuery : public AndroidDnsRecordQuery {
public:
    static DnsQueryResult::Result makeDnsTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records);

protected:
    explicit AndroidDnsTXTRecordQuery(std::vector<TXTRecord>& records) : records_(records) {}
    DnsQueryResult::Result makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) override;
    DnsQueryResult::Result parseResults() override;

private:
    std::vector<TXTRecord>& records_;
};

}  // namespace dns
}  // namespace draxel
