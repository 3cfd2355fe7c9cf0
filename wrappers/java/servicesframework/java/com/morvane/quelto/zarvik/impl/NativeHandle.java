package com.morvane.quelto.zarvik.impl;

import java.lang.ref.Cleaner;
import java.util.function.LongConsumer;

// The native handle of one proxy. Every native call of the proxy holds the
// handle between acquire() and release(); the handle is released through the
// proxy type's destructor native exactly once: when close() is called or the
// collector takes the proxy, whichever comes first, and only after the last
// call that holds it has returned. Any thread may use every method.
final class NativeHandle implements Runnable {
    // One daemon thread for every proxy of the process.
    private static final Cleaner CLEANER = Cleaner.create();

    private final String typeName;
    private final LongConsumer release;
    private final Cleaner.Cleanable cleanable;  // null for handle 0
    private long handle;  // guarded by this; 0 once released
    private int calls;  // guarded by this: calls holding the handle
    private boolean closed;  // guarded by this

    // Registers `owner` (the proxy) with the cleaner; the cleaner's action is
    // this object, which holds no reference to the owner.
    NativeHandle(Object owner, long handle, LongConsumer release, String typeName) {
        this.typeName = typeName;
        this.release = release;
        this.handle = handle;
        this.cleanable = handle == 0 ? null : CLEANER.register(owner, this);
    }

    synchronized long peek() {
        return closed ? 0 : handle;
    }

    // Throws IllegalStateException once closed.
    synchronized long acquire() {
        if (closed) {
            throw new IllegalStateException(typeName + " is closed");
        }
        ++calls;
        return handle;
    }

    // 0 (nothing to release) once closed or for handle 0.
    synchronized long tryAcquire() {
        if (closed || handle == 0) {
            return 0;
        }
        ++calls;
        return handle;
    }

    void release() {
        long released = 0;
        synchronized (this) {
            if (--calls == 0 && closed) {
                released = handle;
                handle = 0;
            }
        }
        if (released != 0) {
            release.accept(released);
        }
    }

    void close() {
        if (cleanable != null) {
            cleanable.clean();  // runs run() at most once, on this thread
        } else {
            synchronized (this) {
                closed = true;
            }
        }
    }

    // The cleaner's action (or close()): closes, and releases the handle now
    // unless a call holds it.
    @Override
    public void run() {
        long released = 0;
        synchronized (this) {
            closed = true;
            if (calls == 0) {
                released = handle;
                handle = 0;
            }
        }
        if (released != 0) {
            release.accept(released);
        }
    }
}
