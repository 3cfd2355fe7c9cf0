#include "MediaLibraries.h"

#include <mutex>
#include <utility>

#include "draxel/Immortal.h"
#include "draxel/SharedLibrary.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("mivex.libraries");

// Opens the engine's library `library` (the test hook's key) under the file
// name the test hook gives, else `usual` (the one the build found).
bool openLibrary(draxel::SharedLibrary& handle, const std::string& library, const std::string& usual,
                 std::string& error) {
    return handle.open(EngineControl::libraryFile(library, usual), error);
}

template <class Functions>
struct LoadedSet {
    std::once_flag once;
    Functions functions;
    bool loaded = false;  // written once, inside `once`
    std::string error;    // written once, inside `once`
};

LoadedSet<IceFunctions>& iceSet() {
    static draxel::Immortal<LoadedSet<IceFunctions>> set;
    return *set;
}

LoadedSet<SrtpFunctions>& srtpSet() {
    static draxel::Immortal<LoadedSet<SrtpFunctions>> set;
    return *set;
}

#define ZARVIK_RESOLVE_FROM(library, name)                  \
    if (!(library).resolve(#name, functions.name, error)) { \
        return false;                                       \
    }
#define ZARVIK_RESOLVE_GLIB(name) ZARVIK_RESOLVE_FROM(glib, name)
#define ZARVIK_RESOLVE_GOBJECT(name) ZARVIK_RESOLVE_FROM(gobject, name)
#define ZARVIK_RESOLVE_NICE(name) ZARVIK_RESOLVE_FROM(nice, name)
#define ZARVIK_RESOLVE_SRTP(name) ZARVIK_RESOLVE_FROM(srtp, name)

bool loadIce(IceFunctions& functions, std::string& error) {
    draxel::SharedLibrary glib;
    draxel::SharedLibrary gobject;
    draxel::SharedLibrary nice;
    if (!openLibrary(glib, "glib-2.0", ZARVIK_GLIB_LIBRARY, error) ||
        !openLibrary(gobject, "gobject-2.0", ZARVIK_GOBJECT_LIBRARY, error) ||
        !openLibrary(nice, "nice", ZARVIK_NICE_LIBRARY, error)) {
        return false;
    }
    ZARVIK_GLIB_FUNCTIONS(ZARVIK_RESOLVE_GLIB)
    ZARVIK_GOBJECT_FUNCTIONS(ZARVIK_RESOLVE_GOBJECT)
    ZARVIK_NICE_FUNCTIONS(ZARVIK_RESOLVE_NICE)
    glib.keep();
    gobject.keep();
    nice.keep();
    return true;
}

bool loadSrtp(SrtpFunctions& functions, std::string& error) {
    draxel::SharedLibrary srtp;
    if (!openLibrary(srtp, "srtp2", ZARVIK_SRTP_LIBRARY, error)) {
        return false;
    }
    ZARVIK_SRTP_FUNCTIONS(ZARVIK_RESOLVE_SRTP)
    // Initialised once for the process and never shut down (contexts of
    // other engines may still be alive). A second srtp_init in the process
    // (another user of the library) answers an error although the library is
    // ready, so the result is not taken: srtp_create tells.
    static_cast<void>(functions.srtp_init());
    srtp.keep();
    return true;
}

#undef ZARVIK_RESOLVE_SRTP
#undef ZARVIK_RESOLVE_NICE
#undef ZARVIK_RESOLVE_GOBJECT
#undef ZARVIK_RESOLVE_GLIB
#undef ZARVIK_RESOLVE_FROM

template <class Functions>
const Functions* load(LoadedSet<Functions>& set, bool (*loader)(Functions&, std::string&), const char* what,
                      std::string* error) {
    std::call_once(set.once, [&set, loader, what] {
        Functions functions;
        std::string why;
        if (loader(functions, why)) {
            set.functions = functions;
            set.loaded = true;
            DLOG_DEBUG(kLog, "Loaded the " << what);
        } else {
            set.error = std::string(what) + " not loaded: " + why;
            DLOG_ERROR(kLog, "Media engine: " << set.error);
        }
    });
    if (!set.loaded) {
        if (error != nullptr) {
            *error = set.error;
        }
        return nullptr;
    }
    return &set.functions;
}

}  // namespace

const IceFunctions* loadIceLibraries(std::string* error) {
    return load(iceSet(), &loadIce, "network libraries (GLib, GObject, libnice)", error);
}

const SrtpFunctions* loadSrtpLibrary(std::string* error) {
    return load(srtpSet(), &loadSrtp, "SRTP library (libsrtp2)", error);
}

const IceFunctions& iceFunctions() { return iceSet().functions; }

const SrtpFunctions& srtpFunctions() { return srtpSet().functions; }

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
