package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.GlobalEdgeStateCallback;

// Counts the connectivity changes the global edge state reports (on its own thread).
public final class EdgeListener implements GlobalEdgeStateCallback {
    public volatile int internal = 0;
    public volatile int none = 0;
    public volatile int edge = 0;

    @Override
    public void OnInternalConnectivityAvailable() {
        ++internal;
    }

    @Override
    public void OnNoConnectivityAvailable() {
        ++none;
    }

    @Override
    public void OnEdgeRequired() {
        ++edge;
    }
}
