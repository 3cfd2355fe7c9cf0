#pragma once
// libunbound and libldns, loaded with the first DNS lookup instead of with
// libZarvik.so: a host pays for them (and libunbound's libevent) only once
// it looks a name up.
//
// The first call of dnsLibraries() (or dnsLibrariesAvailable()) opens both
// with dlopen (RTLD_NOW | RTLD_LOCAL) and resolves every function the lookups
// and answer readers call into one table, once per process. A library that
// cannot be opened or lacks a function is logged once at error; the table
// then holds stand-ins that refuse every call (no context, resolver or
// packet; LDNS_STATUS_ERR; -1), so lookups end as failed queries.
//
// Threads: any thread; the first call loads, concurrent first calls wait for
// it. The table never changes after that; the libraries stay loaded.

// The C++ headers come first: libldns's headers define `bool`, `true` and
// `false` as macros, which libstdc++'s headers read after them cannot take.
#include <string>

#include "draxel/SharedLibrary.h"

#include <ldns/ldns.h>
#include <unbound.h>

namespace draxel {
namespace dns {

#define ZARVIK_UNBOUND_FUNCTIONS(X) \
    X(ub_ctx_config)                \
    X(ub_ctx_create)                \
    X(ub_ctx_data_remove)           \
    X(ub_ctx_delete)                \
    X(ub_ctx_set_fwd)               \
    X(ub_ctx_set_option)            \
    X(ub_resolve)                   \
    X(ub_resolve_free)              \
    X(ub_strerror)

#define ZARVIK_LDNS_FUNCTIONS(X)      \
    X(ldns_dname_new_frm_str)         \
    X(ldns_get_errorstr_by_id)        \
    X(ldns_pkt_free)                  \
    X(ldns_pkt_rr_list_by_type)       \
    X(ldns_rdf2native_int16)          \
    X(ldns_rdf2str)                   \
    X(ldns_rdf_data)                  \
    X(ldns_rdf_deep_free)             \
    X(ldns_rdf_get_type)              \
    X(ldns_rdf_size)                  \
    X(ldns_resolver_deep_free)        \
    X(ldns_resolver_nameserver_count) \
    X(ldns_resolver_new)              \
    X(ldns_resolver_pop_nameserver)   \
    X(ldns_resolver_push_nameserver)  \
    X(ldns_resolver_query)            \
    X(ldns_resolver_set_port)         \
    X(ldns_rr_list_deep_free)         \
    X(ldns_rr_list_rr)                \
    X(ldns_rr_list_rr_count)          \
    X(ldns_rr_rd_count)               \
    X(ldns_rr_rdf)                    \
    X(ldns_rr_ttl)                    \
    X(ldns_str2rdf_a)                 \
    X(ldns_wire2pkt)

namespace dnsstandin {

// What a function of the table answers while the libraries are not loaded.
template <class Result>
struct Failure {
    static Result value() { return Result(); }  // pointers and counts: null, 0
};
template <>
struct Failure<void> {
    static void value() {}
};
template <>
struct Failure<int> {
    static int value() { return -1; }
};
template <>
struct Failure<ldns_status> {
    static ldns_status value() { return LDNS_STATUS_ERR; }
};
template <>
struct Failure<const char*> {
    static const char* value() { return "DNS libraries not loaded"; }
};

}  // namespace dnsstandin

// `name` is declared here, so it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZARVIK_DNS_FUNCTION_POINTER(name) \
    decltype(&::name) name = &::draxel::StandIn<dnsstandin::Failure, decltype(&::name)>::call;
// NOLINTEND(bugprone-macro-parentheses)

struct DnsFunctions {
    ZARVIK_UNBOUND_FUNCTIONS(ZARVIK_DNS_FUNCTION_POINTER)
    ZARVIK_LDNS_FUNCTIONS(ZARVIK_DNS_FUNCTION_POINTER)
};

#undef ZARVIK_DNS_FUNCTION_POINTER

// The table; loads the libraries on the first call: the files the build
// found, or the process context's settings draxel::contextkeys::
// kUnboundLibraryFile / kLdnsLibraryFile when a test put them in before.
const DnsFunctions& dnsLibraries();

// Whether both libraries are loaded (loading them on the first call); when
// not, `error` (if given) says which library or function was missing.
[[nodiscard]] bool dnsLibrariesAvailable(std::string* error = nullptr);

}  // namespace dns
}  // namespace draxel
