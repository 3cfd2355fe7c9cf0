package com.morvane.quelto.zarvik.example;

// The natives of the Java host's helper library (examples/java/native): what
// the platform under a Java application does and the binding does not offer.
// Each answers null when done, else why not. Main thread only.
final class Platform {
    private Platform() {}

    // Sets a variable of the process environment (before libZarvik.so loads).
    static native String setEnvironment(String name, String value);

    // Loads the service library `file` and calls its `entry` with the factory
    // of the loaded `library` (libZarvik.so).
    static native String injectServices(String library, String file, String entry);
}
