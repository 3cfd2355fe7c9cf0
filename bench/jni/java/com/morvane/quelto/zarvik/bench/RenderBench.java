package com.morvane.quelto.zarvik.bench;

import com.morvane.quelto.zarvik.VynRenderSink;

// The application's render sink of the render upcall benchmark: it only
// counts what it is given.
public final class RenderBench implements VynRenderSink {
    public long total;

    @Override
    public void render(long renderType, long layout, int width, int height, int cropTop, int cropLeft,
                       int cropBottom, int cropRight, long buffer, int bufferSize) {
        total += width + height + bufferSize;
    }
}
