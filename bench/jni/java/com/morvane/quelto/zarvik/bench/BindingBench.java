package com.morvane.quelto.zarvik.bench;

import com.morvane.quelto.zarvik.ConfigValueObserver;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.ConfigValueImpl;
import com.morvane.quelto.zarvik.impl.QueltoCServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.VynCallImpl;

// The Java side of the binding benchmark: each method is one measured step.
public final class BindingBench {
    private BindingBench() {}

    static final class Counter implements ConfigValueObserver {
        volatile int heard;

        @Override
        public void OnValueChanged() {
            ++heard;
        }
    }

    private static ConfigServiceImpl service;
    private static ConfigValueImpl value;
    private static final Counter counter = new Counter();
    private static int round;
    private static VynCallImpl call;

    // A native of the benchmark program (registered by it): answers its argument.
    static native long echo(long value);

    public static boolean setUp(String library) {
        System.load(library);
        service = (ConfigServiceImpl) ServiceFactory.getService(1300);
        if (service == null) {
            return false;
        }
        value = service.getConfig("BenchKey");
        value.addObserver(counter);
        call = (VynCallImpl) ServiceFactory.getService(100001);
        if (call == null) {
            return false;
        }
        call.setClientType("bench-client");
        return value != null;
    }

    // A plain static Java method: the cost of reaching Java at all.
    public static int nothing() {
        return round;
    }

    // One getter through the binding.
    public static int getter() {
        return value.getKey().length();
    }

    // One property change from Java until the Java observer hears it.
    public static boolean changeAndHear() {
        int before = counter.heard;
        service.setConfig("BenchKey", "value" + (++round));
        long deadline = System.nanoTime() + 5_000_000_000L;
        while (counter.heard == before) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            ServiceFactory.pumpAllDispatcherTasks();
        }
        return true;
    }

    // `rounds` plain JNI calls to the benchmark's own native.
    public static long echoLoop(int rounds) {
        long sum = 0;
        for (int i = 0; i < rounds; ++i) {
            sum += echo(i);
        }
        return sum;
    }

    // `rounds` enumeration getters of the guest-call service through the binding.
    public static long callStateLoop(int rounds) {
        long sum = 0;
        for (int i = 0; i < rounds; ++i) {
            sum += call.getCallState();
        }
        return sum;
    }

    // `rounds` text getters of the guest-call service through the binding.
    public static long clientTypeLoop(int rounds) {
        long sum = 0;
        for (int i = 0; i < rounds; ++i) {
            sum += call.getClientType().length();
        }
        return sum;
    }

    // `rounds` calls of the same getter's native with the proxy's handle,
    // without the proxy's hold on the handle (what the native side costs).
    public static long callStateNativeLoop(int rounds) {
        long handle = call.getNativeHandle();
        long sum = 0;
        for (int i = 0; i < rounds; ++i) {
            sum += QueltoCServiceModuleJNI.VynCall_getCallState(handle, call);
        }
        return sum;
    }
}
