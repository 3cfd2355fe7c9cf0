package com.morvane.quelto.zarvik.impl;

import java.lang.ref.Cleaner;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.LongConsumer;

// The native handle of one proxy. Every native call of the proxy holds the
// handle between acquire() and release(); the handle is released through the
// proxy type's destructor native exactly once: when close() is called or the
// collector takes the proxy, whichever comes first, and only after the last
// call that holds it has returned. Any thread may use every method; none
// blocks (the state is one atomic word).
final class NativeHandle implements Runnable {
    // One daemon thread for every proxy of the process.
    private static final Cleaner CLEANER = Cleaner.create();

    // The state: the number of calls holding the handle in the low bits, and
    // two flags. CLOSED is set once; RELEASED is set once, by the one thread
    // that moves the state from exactly CLOSED (closed, no call) on.
    private static final int CLOSED = 1 << 30;
    private static final int RELEASED = 1 << 29;

    private final String typeName;
    private final LongConsumer release;
    private final Cleaner.Cleanable cleanable;  // null for handle 0
    private final long handle;
    private final AtomicInteger state = new AtomicInteger();

    // Registers `owner` (the proxy) with the cleaner; the cleaner's action is
    // this object, which holds no reference to the owner.
    NativeHandle(Object owner, long handle, LongConsumer release, String typeName) {
        this.typeName = typeName;
        this.release = release;
        this.handle = handle;
        this.cleanable = handle == 0 ? null : CLEANER.register(owner, this);
    }

    // The handle while open, else 0.
    long peek() {
        return (state.get() & CLOSED) != 0 ? 0 : handle;
    }

    // The handle for one call; throws IllegalStateException once closed.
    long acquire() {
        for (;;) {
            int now = state.get();
            if ((now & CLOSED) != 0) {
                throw new IllegalStateException(typeName + " is closed");
            }
            if (state.compareAndSet(now, now + 1)) {
                return handle;
            }
        }
    }

    // As acquire(), but 0 (and nothing to release) once closed or for handle 0.
    long tryAcquire() {
        if (handle == 0) {
            return 0;
        }
        for (;;) {
            int now = state.get();
            if ((now & CLOSED) != 0) {
                return 0;
            }
            if (state.compareAndSet(now, now + 1)) {
                return handle;
            }
        }
    }

    // Ends one call's hold; the last one after close() releases the handle.
    void release() {
        if (state.decrementAndGet() == CLOSED) {
            releaseOnce();
        }
    }

    void close() {
        if (cleanable != null) {
            cleanable.clean();  // runs run() at most once, on this thread
        } else {
            markClosed();
        }
    }

    // The cleaner's action (or close()'s): closes, and releases the handle
    // unless a call still holds it.
    @Override
    public void run() {
        if (markClosed() == 0) {
            releaseOnce();
        }
    }

    // Sets CLOSED; answers the state before (CLOSED in it when already closed).
    private int markClosed() {
        for (;;) {
            int now = state.get();
            if ((now & CLOSED) != 0 || state.compareAndSet(now, now | CLOSED)) {
                return now;
            }
        }
    }

    private void releaseOnce() {
        if (handle != 0 && state.compareAndSet(CLOSED, CLOSED | RELEASED)) {
            release.accept(handle);
        }
    }
}
