package com.morvane.quelto.zarvik;

// Native methods whose bodies fail in each way the JNI boundary contains.
public final class ZarvikEntryPointProbe {
    private ZarvikEntryPointProbe() {}

    public static native int throwsStandardException();

    public static native void throwsUnknownException();

    public static native void throwsIllegalArgument();

    public static native int throwsAfterJavaFailed();

    public static native int succeeds();

    public static void failInJava() {
        throw new IllegalStateException("failed in Java");
    }
}
