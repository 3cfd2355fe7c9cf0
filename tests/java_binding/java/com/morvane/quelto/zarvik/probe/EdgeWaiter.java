package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.EdgeConfigurationRetrievedCallback;

// Waits for the edge configuration: counts the answers and keeps the last.
public final class EdgeWaiter implements EdgeConfigurationRetrievedCallback {
    public volatile int calls = 0;
    public volatile long last = -1;

    @Override
    public void OnEdgeConfigurationRetrieved(long result) {
        last = result;
        ++calls;
    }
}
