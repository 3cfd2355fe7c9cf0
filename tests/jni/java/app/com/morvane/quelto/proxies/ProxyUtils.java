package com.morvane.quelto.proxies;

// The application's proxy look-up as the native proxy bridge sees it: the
// tests set the answer that getProxy gives.
public final class ProxyUtils {
    private static String[] answer = new String[0];
    private static String lastUrl;
    private static int calls;
    private static final java.util.Set<Thread> callers = new java.util.HashSet<>();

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

    // The distinct Java threads that asked since the last call of this.
    public static synchronized int takeCallerCount() {
        int count = callers.size();
        callers.clear();
        return count;
    }

    public static synchronized String[] getProxy(String url) {
        lastUrl = url;
        ++calls;
        callers.add(Thread.currentThread());
        return answer;
    }
}
