package com.morvane.quelto.zarvik;

// Wraps a native handle in the proxy of the object's own interface
// ("<interface>Impl" in the impl package); null for 0.
public final class ObjectFoundry {
    private ObjectFoundry() {}

    public static native Object forge(long handle);

    // Releases handles handed to Java that no proxy adopts (a null list and
    // the handle 0 are nothing). Each handle is released once: never one
    // that was forged.
    public static native void release(long[] handles);
}
