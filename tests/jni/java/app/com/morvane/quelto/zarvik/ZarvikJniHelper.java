package com.morvane.quelto.zarvik;

public final class ZarvikJniHelper {
    private ZarvikJniHelper() {}

    public static native void initialise();
}
