#pragma once
// Clang's thread-safety attributes, checked by -Wthread-safety (see the clang
// stage of scripts/test.sh). Empty under other compilers.
//
// The lock classes of draxel/ are capabilities; a field names the lock that
// guards it with GUARDED_BY, a function the locks its caller must (REQUIRES)
// or must not (EXCLUDES) hold. The analysis is per function and does not
// know that draxel::Mutex is recursive: a function that takes a Mutex its
// caller may already hold says so in a comment, not with REQUIRES.

#if defined(__clang__)
#define DRAXEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DRAXEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DRAXEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DRAXEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DRAXEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DRAXEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) DRAXEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) DRAXEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) DRAXEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) DRAXEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) DRAXEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) DRAXEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) DRAXEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) DRAXEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) DRAXEL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DRAXEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) DRAXEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) DRAXEL_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) DRAXEL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DRAXEL_THREAD_ANNOTATION(no_thread_safety_analysis)
