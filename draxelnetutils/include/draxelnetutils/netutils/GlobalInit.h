#pragma once
// Start-up of the network layer, once per process before the first request:
// the global edge state's access point filled (edge/GlobalEdgeStateAccess.h,
// by GlobalEdgeStateController::installAccess()), libcurl initialised with
// allocation hooks that wipe every block libcurl releases
// (LibCurlMemoryManager.h), and then OpenSSL thread-identity and locking
// callbacks unless the host installed its own.
//
// It runs by itself when libcurl is loaded, with the first request
// (CurlLibrary.h), once and before any libcurl handle exists; GlobalInit()
// and GlobalInitLibCurlOnly() only make it happen now. Those two may be
// called on any thread. GlobalCleanup() runs on the thread of the module
// entry, never concurrently with any libcurl use. The hooks only take effect
// when this is the process's first libcurl global initialisation.
//
// With OpenSSL 1.1 and later the library locks itself: the callback setters
// are no-ops there and the getters answer null, so the callbacks below are
// installed only on older OpenSSL builds.

#include <string>

#include "draxelnetutils/common/BackgroundTaskMarker.h"  // BackgroundTaskMarker

namespace draxel {
namespace netutils {

// 0 on success or when already done, -1 when libcurl could not be loaded or
// set up.
int GlobalInit();
// 0 when libcurl is (or already was) loaded and set up, -1 otherwise. Since
// the set-up is one step, OpenSSL's callbacks come with it.
int GlobalInitLibCurlOnly();
// libcurl global clean-up (when it was loaded) and removal of the OpenSSL
// callbacks. The flags stay set: a later GlobalInit() only logs that it ran
// before.
void GlobalCleanup();

// Whether libcurl is loaded and set up; loads it on the first call.
bool libcurl_setup();
void openssl_thread_setup();
void openssl_thread_cleanup();

// The callbacks handed to OpenSSL.
unsigned long thread_id();
void openssl_locking_callback(int mode, int n, const char* file, int line);

}  // namespace netutils
}  // namespace draxel
