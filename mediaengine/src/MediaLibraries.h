#pragma once
// The engine's network and SRTP libraries, loaded when the first object that
// needs them is made instead of with libZarvik.so: a host that never makes a
// call does not pay for libnice, its GLib chain and libsrtp2 at start-up.
//
// Each set is loaded once per process (dlopen with RTLD_NOW | RTLD_LOCAL, one
// handle per library) and every function the engine calls is resolved once
// into a table; a library that cannot be opened or lacks a function leaves
// the set unloaded, logs why (once) and every later request answers the same
// failure. Loaded libraries are never closed: engine threads may run while
// the process exits, and GLib cannot be unloaded.
//
// Threads: the accessors may be called on any thread; the first call loads,
// concurrent first calls wait for it. A loaded table is immutable.

#include <agent.h>
#include <glib-unix.h>
#include <srtp2/srtp.h>

#include <string>

namespace Draxel {
namespace media {
namespace rtp {

// The functions of GLib, GObject and libnice that the connections call.
#define ZARVIK_GLIB_FUNCTIONS(X)          \
    X(g_free)                             \
    X(g_idle_source_new)                  \
    X(g_main_context_iteration)           \
    X(g_main_context_new)                 \
    X(g_main_context_pop_thread_default)  \
    X(g_main_context_push_thread_default) \
    X(g_main_context_unref)               \
    X(g_main_loop_new)                    \
    X(g_main_loop_quit)                   \
    X(g_main_loop_run)                    \
    X(g_main_loop_unref)                  \
    X(g_slist_append)                     \
    X(g_slist_free_full)                  \
    X(g_source_attach)                    \
    X(g_source_destroy)                   \
    X(g_source_set_callback)              \
    X(g_source_unref)                     \
    X(g_timeout_source_new)               \
    X(g_unix_fd_source_new)

#define ZARVIK_GOBJECT_FUNCTIONS(X) \
    X(g_object_set)                 \
    X(g_object_unref)               \
    X(g_signal_connect_data)

#define ZARVIK_NICE_FUNCTIONS(X)               \
    X(nice_address_get_port)                   \
    X(nice_address_init)                       \
    X(nice_address_set_from_string)            \
    X(nice_address_to_string)                  \
    X(nice_agent_add_local_address)            \
    X(nice_agent_add_stream)                   \
    X(nice_agent_attach_recv)                  \
    X(nice_agent_close_async)                  \
    X(nice_agent_gather_candidates)            \
    X(nice_agent_generate_local_candidate_sdp) \
    X(nice_agent_get_component_state)          \
    X(nice_agent_get_local_candidates)         \
    X(nice_agent_get_local_credentials)        \
    X(nice_agent_new)                          \
    X(nice_agent_parse_remote_candidate_sdp)   \
    X(nice_agent_remove_stream)                \
    X(nice_agent_send)                         \
    X(nice_agent_set_port_range)               \
    X(nice_agent_set_relay_info)               \
    X(nice_agent_set_remote_candidates)        \
    X(nice_agent_set_remote_credentials)       \
    X(nice_candidate_free)

// The functions of libsrtp2 that SRTP contexts call.
#define ZARVIK_SRTP_FUNCTIONS(X)                      \
    X(srtp_create)                                    \
    X(srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32) \
    X(srtp_crypto_policy_set_rtp_default)             \
    X(srtp_dealloc)                                   \
    X(srtp_init)                                      \
    X(srtp_protect)                                   \
    X(srtp_unprotect)

// `name` is declared here, so it cannot stand in parentheses.
#define ZARVIK_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)

struct IceFunctions {
    ZARVIK_GLIB_FUNCTIONS(ZARVIK_FUNCTION_POINTER)
    ZARVIK_GOBJECT_FUNCTIONS(ZARVIK_FUNCTION_POINTER)
    ZARVIK_NICE_FUNCTIONS(ZARVIK_FUNCTION_POINTER)
};

struct SrtpFunctions {
    ZARVIK_SRTP_FUNCTIONS(ZARVIK_FUNCTION_POINTER)
};

#undef ZARVIK_FUNCTION_POINTER

// The table of a loaded set, or null with `error` (when given) saying which
// library or function was missing.
[[nodiscard]] const IceFunctions* loadIceLibraries(std::string* error = nullptr);
[[nodiscard]] const SrtpFunctions* loadSrtpLibrary(std::string* error = nullptr);

// The table of a set that an earlier load gave: only for code reached
// through an object whose creation loaded it.
const IceFunctions& iceFunctions();
const SrtpFunctions& srtpFunctions();

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
