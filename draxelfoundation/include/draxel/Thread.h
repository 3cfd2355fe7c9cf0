#pragma once
// Named POSIX threads and the functions that name the calling thread.

#include <pthread.h>

#include <memory>
#include <string>

#include "draxel/Runnable.h"

namespace draxel {

// Names the calling thread. The kernel keeps at most 15 characters: a longer
// name is cut to its first 14, a name of 15 or fewer is used whole. A failure
// is printed to standard error.
void SetThreadName(const std::string& name);

class ThreadNameSetter {
public:
    // Does nothing for an empty name, else SetThreadName(name).
    static void SetCurrentThreadName(const std::string& name);
};

// A named POSIX thread running a Runnable. Creating the object starts nothing.
// Destroying it while the body still runs detaches the thread; the thread's
// record then lives until the body returns.
class Thread {
public:
    Thread();
    explicit Thread(const std::string& name);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a thread running body.run(); the body must outlive the thread.
    // Answers 0, or the error code of the failing step (an invalid stack
    // size is reported although the thread is then started with the default).
    // A thread started earlier and not joined is never forgotten: when its
    // body has returned it is joined first; while it still runs the start is
    // refused with EBUSY.
    int start(Runnable& body);
    // pthread_join on the thread; answers its code: ESRCH when there is no
    // thread to join, EINVAL while another caller is joining it.
    int join();
    bool isRunning() const;

    // The stored name; a thread started without a name stores its handle in
    // lower-case hexadecimal once it runs. Renaming a running thread only
    // changes the stored text.
    std::string getName() const;
    void setName(const std::string& name);

    // 0 = the platform default. Refused with 1 once the thread runs.
    int setStackSize(int bytes);
    int getStackSize() const;

    pthread_t getThreadId() const;

    // Sleeps `ms` milliseconds, resuming after interruptions.
    static void sleep(unsigned long ms);

    struct Record;

private:
    std::shared_ptr<Record> record_;
};

}  // namespace draxel
