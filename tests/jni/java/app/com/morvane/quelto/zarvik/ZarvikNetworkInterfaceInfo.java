package com.morvane.quelto.zarvik;

// Answers the native network-interface queries from values a test sets.
public final class ZarvikNetworkInterfaceInfo {
    private static boolean available = true;
    private static String names = "";
    private static String address = "";
    private static String mode = "normal";  // "normal", "throw" or "null"

    private ZarvikNetworkInterfaceInfo() {}

    public static void configure(String newMode, boolean newAvailable, String newNames, String newAddress) {
        mode = newMode;
        available = newAvailable;
        names = newNames;
        address = newAddress;
    }

    private static void maybeThrow() {
        if (mode.equals("throw")) {
            throw new IllegalStateException("interface query failed");
        }
    }

    public static boolean isNetworkInterfaceAvailable() {
        maybeThrow();
        return available;
    }

    public static boolean isNetworkInterfaceAvailable(String name) {
        maybeThrow();
        for (String known : names.split("\\|")) {
            if (known.equals(name)) {
                return true;
            }
        }
        return false;
    }

    public static String getInterfaceIPv4Address(String name) {
        maybeThrow();
        if (mode.equals("null")) {
            return null;
        }
        return isNetworkInterfaceAvailable(name) ? address : "";
    }

    public static String getInterfaceName() {
        maybeThrow();
        return mode.equals("null") ? null : names;
    }
}
