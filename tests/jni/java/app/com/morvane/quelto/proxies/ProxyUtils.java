package com.morvane.quelto.proxies;

// The application's proxy look-up as the native proxy bridge sees it: the
// tests set the answer that getProxy gives.
public final class ProxyUtils {
    private static String[] answer = new String[0];
    private static String lastUrl;
    private static int calls;

    private ProxyUtils() {}

    public static native void initForDraxelNetUtil();

    public static void init() {
        initForDraxelNetUtil();
    }

    public static synchronized void setAnswer(String[] proxies) {
        answer = proxies;
    }

    public static synchronized String lastUrl() {
        return lastUrl;
    }

    public static synchronized int calls() {
        return calls;
    }

    public static synchronized String[] getProxy(String url) {
        lastUrl = url;
        ++calls;
        return answer;
    }
}
