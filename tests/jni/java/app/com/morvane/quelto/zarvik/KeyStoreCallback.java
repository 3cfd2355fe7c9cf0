package com.morvane.quelto.zarvik;

// A native call the key management class makes from another Java thread
// while it generates a key (registered by the test).
public final class KeyStoreCallback {
    private KeyStoreCallback() {}

    public static native boolean duringGeneration();
}
