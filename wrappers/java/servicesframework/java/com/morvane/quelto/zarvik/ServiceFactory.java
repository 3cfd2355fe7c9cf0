package com.morvane.quelto.zarvik;

// The door to the library: services by type id (1000 system, 1300
// configuration, 100001 guest call) and the services dispatcher, which runs
// its tasks on the Java thread that pumps or waits.
public final class ServiceFactory {
    private ServiceFactory() {}

    public static native Object getService(int id);
    public static native void pumpAllDispatcherTasks();
    public static native void pumpNextDispatcherTask();
    public static native void waitForDispatcherTask();
    public static native void waitForDispatcherTask(long ms);
    public static native void resetDispatcherThread();
}
