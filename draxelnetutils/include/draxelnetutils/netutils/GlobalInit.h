#pragma once
// Start-up of the network layer, once per process before the first request:
// libcurl initialised with allocation hooks that wipe every block libcurl
// releases (LibCurlMemoryManager.h), and OpenSSL thread-identity and locking
// callbacks unless the host installed its own.
//
// GlobalInit(), GlobalInitLibCurlOnly() and GlobalCleanup() run on the thread
// of the module entry, never concurrently with each other or with any libcurl
// use (libcurl's global set-up is not thread-safe). The hooks only take
// effect when this is the process's first libcurl global initialisation.
//
// With OpenSSL 1.1 and later the library locks itself: the callback setters
// are no-ops there and the getters answer null, so the callbacks below are
// installed only on older OpenSSL builds.

#include <string>

#include "draxelnetutils/common/BackgroundTaskMarker.h"  // BackgroundTaskMarker

namespace draxel {
namespace netutils {

// 0 on success or when already done, -1 when libcurl could not be set up.
int GlobalInit();
// 0 when libcurl is (or already was) set up, -1 otherwise; OpenSSL untouched.
int GlobalInitLibCurlOnly();
// libcurl global clean-up and removal of the OpenSSL callbacks. The flags
// stay set: a later GlobalInit() only logs that it ran before.
void GlobalCleanup();

bool libcurl_setup();
void openssl_thread_setup();
void openssl_thread_cleanup();

// The callbacks handed to OpenSSL.
unsigned long thread_id();
void openssl_locking_callback(int mode, int n, const char* file, int line);

}  // namespace netutils
}  // namespace draxel
