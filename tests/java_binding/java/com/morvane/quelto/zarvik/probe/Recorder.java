package com.morvane.quelto.zarvik.probe;

import java.lang.ref.WeakReference;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.List;

// A Java object that implements any set of the binding's callback and
// observer interfaces and writes down every call it gets: the method's name
// and its arguments as text ("OnCredentialsRequired(4294967295,[12345])").
// The native tests read the record back with take().
public final class Recorder implements InvocationHandler {
    private static final List<String> RECORDS = new ArrayList<>();
    private static final List<String> THREADS = new ArrayList<>();
    // The arrays handed to recorded calls while tracking: what still holds
    // them once the calls returned (a native thread's leftover local
    // references) keeps them from the collector.
    private static final List<WeakReference<Object>> ARGUMENTS = new ArrayList<>();
    private static boolean tracking;
    private static boolean failing;

    private Recorder() {}

    // `names` are the interfaces' binary names ("com.morvane.quelto.zarvik.LifeCycleCallback").
    public static Object make(String[] names) throws ClassNotFoundException {
        Class<?>[] interfaces = new Class<?>[names.length];
        for (int i = 0; i < names.length; ++i) {
            interfaces[i] = Class.forName(names[i]);
        }
        return Proxy.newProxyInstance(Recorder.class.getClassLoader(), interfaces, new Recorder());
    }

    // Every call recorded since the last take(), one a line, and forgets them.
    public static synchronized String take() {
        String all = String.join("\n", RECORDS);
        RECORDS.clear();
        return all;
    }

    // The names of the threads of those calls, one a line, and forgets them.
    public static synchronized String takeThreads() {
        String all = String.join("\n", THREADS);
        THREADS.clear();
        return all;
    }

    public static synchronized void track(boolean on) {
        tracking = on;
        ARGUMENTS.clear();
    }

    // While failing, every recorded call throws afterwards.
    public static synchronized void fail(boolean on) {
        failing = on;
    }

    // How many tracked arrays the collector could not take.
    public static int liveArguments() {
        for (int round = 0; round < 5; ++round) {
            System.gc();
        }
        synchronized (Recorder.class) {
            int live = 0;
            for (WeakReference<Object> argument : ARGUMENTS) {
                live += argument.get() == null ? 0 : 1;
            }
            return live;
        }
    }

    static String render(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof long[]) {
            long[] values = (long[]) value;
            StringBuilder text = new StringBuilder("[");
            for (int i = 0; i < values.length; ++i) {
                text.append(i == 0 ? "" : ",").append(values[i]);
            }
            return text.append(']').toString();
        }
        if (value instanceof String[]) {
            String[] values = (String[]) value;
            StringBuilder text = new StringBuilder("[");
            for (int i = 0; i < values.length; ++i) {
                text.append(i == 0 ? "" : ",").append(render(values[i]));
            }
            return text.append(']').toString();
        }
        if (value instanceof String) {
            return "\"" + value + "\"";
        }
        return value.toString();
    }

    @Override
    public Object invoke(Object proxy, Method method, Object[] args) {
        switch (method.getName()) {
            case "hashCode": return System.identityHashCode(proxy);
            case "equals": return proxy == args[0];
            case "toString": return "Recorder";
            default: break;
        }
        StringBuilder text = new StringBuilder(method.getName()).append('(');
        for (int i = 0; args != null && i < args.length; ++i) {
            text.append(i == 0 ? "" : ",").append(render(args[i]));
        }
        synchronized (Recorder.class) {
            for (int i = 0; tracking && args != null && i < args.length; ++i) {
                if (args[i] instanceof long[] || args[i] instanceof String[]) {
                    ARGUMENTS.add(new WeakReference<>(args[i]));
                }
            }
            RECORDS.add(text.append(')').toString());
            THREADS.add(Thread.currentThread().getName());
            if (failing) {
                throw new IllegalStateException("refused " + method.getName());
            }
        }
        return null;
    }
}
