package com.morvane.quelto.zarvik.impl;

import com.morvane.quelto.zarvik.UnifiedCallback;

// What native code calls for a callback of the root type (it has no operation).
public class UnifiedCallbackDelegate {
    protected final UnifiedCallback callback;

    public UnifiedCallbackDelegate(UnifiedCallback callback) {
        this.callback = callback;
    }
}
