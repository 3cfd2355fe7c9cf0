package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.ConfigServiceObserver;
import com.morvane.quelto.zarvik.ConfigValueObserver;
import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.ConfigServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.ConfigValueImpl;
import com.morvane.quelto.zarvik.impl.ServicesFrameworkModuleJNI;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BooleanSupplier;

// Drives the binding the way the application does. Every scenario answers
// null when it passed, else what went wrong.
public final class BindingProbe {
    private BindingProbe() {}

    static final class Failure extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Failure(String message) {
            super(message);
        }
    }

    static void check(boolean condition, String what) {
        if (!condition) {
            throw new Failure(what);
        }
    }

    static void equal(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual)) {
            throw new Failure(what + ": expected <" + expected + "> but was <" + actual + ">");
        }
    }

    // Pumps the dispatcher on this thread until the condition holds (10 s at most).
    static void pumpUntil(BooleanSupplier condition, String what) {
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!condition.getAsBoolean()) {
            check(System.nanoTime() < deadline, "timed out waiting for " + what);
            ServiceFactory.waitForDispatcherTask(20);
            ServiceFactory.pumpAllDispatcherTasks();
        }
    }

    static void pumpAll() {
        for (int i = 0; i < 5; ++i) {
            ServiceFactory.waitForDispatcherTask(10);
            ServiceFactory.pumpAllDispatcherTasks();
        }
    }

    static String expectThrows(Class<? extends Throwable> kind, String message, Runnable body) {
        try {
            body.run();
        } catch (Throwable t) {
            if (!kind.isInstance(t)) {
                return "expected " + kind.getName() + " but got " + t;
            }
            if (message != null && !message.equals(t.getMessage())) {
                return "expected message <" + message + "> but got <" + t.getMessage() + ">";
            }
            return null;
        }
        return "expected " + kind.getName() + " but nothing was thrown";
    }

    static void throwsLike(Class<? extends Throwable> kind, String message, Runnable body, String what) {
        String failure = expectThrows(kind, message, body);
        check(failure == null, what + ": " + failure);
    }

    // The application loads the library from its own class loader.
    public static void loadLibrary(String path) {
        System.load(path);
    }

    public static String run(String scenario) {
        try {
            switch (scenario) {
                case "services": services(); break;
                case "destructors": destructors(); break;
                case "observeValue": observeValue(); break;
                case "observerRules": observerRules(); break;
                case "strings": strings(); break;
                case "lists": lists(); break;
                case "serviceObserver": serviceObserver(); break;
                case "failures": failures(); break;
                case "registerRace": registerRace(); break;
                case "observersWhileNotifying": observersWhileNotifying(); break;
                case "closeWhileCalling": closeWhileCalling(); break;
                case "dropProxies": dropProxies(); break;
                case "collect": collect(); break;
                default: return "unknown scenario " + scenario;
            }
            return null;
        } catch (Throwable t) {
            return t.toString();
        }
    }

    static ConfigServiceImpl config() {
        Object service = ServiceFactory.getService(1300);
        check(service instanceof ConfigServiceImpl, "getService(1300) gives a ConfigServiceImpl: " + service);
        return (ConfigServiceImpl) service;
    }

    static void services() {
        ConfigServiceImpl first = config();
        ConfigServiceImpl second = config();
        check(first != second, "two proxies");
        check(first.getNativeHandle() != second.getNativeHandle(), "each proxy has its own handle");
        equal(first.getGuid(), second.getGuid(), "one native service");
        check(!first.getGuid().isEmpty(), "a GUID");
        check(!first.getBulkUpdateInProgress(), "no bulk update");
        check(ObjectFoundry.forge(0) == null, "forge(0) is null");
        check(ServiceFactory.getService(424242) == null, "an unknown id gives null");
        // forge picks the proxy by the object's own interface name.
        Object again = ObjectFoundry.forge(ConfigServiceModuleJNI.ConfigService_getConfig(first.getNativeHandle(),
                                                                                           first, "Greeting"));
        check(again instanceof ConfigValueImpl, "a value's handle gives a ConfigValueImpl: " + again);
        ((ConfigValueImpl) again).close();
        first.close();
        first.close();  // once only
        equal(second.getGuid().isEmpty(), false, "the other proxy still works");
        second.close();
        // Both waits reach their natives.
        ServiceFactory.waitForDispatcherTask(0);
        ServiceFactory.pumpNextDispatcherTask();
    }

    static void destructors() {
        throwsLike(IllegalArgumentException.class, "UnifiedBusinessObject is pointing to NULL",
                   () -> ServicesFrameworkModuleJNI.UnifiedBusinessObject_destructor(0, 0, 0), "framework root");
        throwsLike(IllegalArgumentException.class, "UnifiedService is pointing to NULL",
                   () -> ServicesFrameworkModuleJNI.UnifiedService_destructor(0, 0, 0), "framework service");
        throwsLike(IllegalArgumentException.class, "ConfigService is pointing to NULL",
                   () -> ConfigServiceModuleJNI.ConfigService_destructor(0, 0, 0), "config service");
        throwsLike(IllegalArgumentException.class, "ConfigValue is pointing to NULL",
                   () -> ConfigServiceModuleJNI.ConfigValue_destructor(0, 0, 0), "config value");
        // The handle is the third argument: the first two are not read.
        ConfigServiceImpl service = config();
        ConfigValueImpl value = service.getConfig("Greeting");
        ConfigValueImpl other = service.getConfig("Greeting");
        check(value.getNativeHandle() != other.getNativeHandle(), "a new handle per call");
        ConfigServiceModuleJNI.ConfigValue_destructor(7, 9, other.getNativeHandle());
        equal("Greeting", value.getKey(), "the remaining handle still works");
        value.close();
        service.close();
    }

    static final class Counting implements ConfigValueObserver, ConfigServiceObserver {
        final List<String> heard = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();
        boolean throwing = false;

        private void note(String what) {
            heard.add(what);
            threads.add(Thread.currentThread());
            if (throwing) {
                throw new IllegalStateException("observer failed on " + what);
            }
        }

        @Override
        public void OnValueChanged() {
            note("Value");
        }

        @Override
        public void OnisDefinedChanged() {
            note("isDefined");
        }

        @Override
        public void OnConfigReadyChanged() {
            note("ConfigReady");
        }

        int count(String what) {
            int n = 0;
            for (String h : heard) {
                if (h.equals(what)) {
                    ++n;
                }
            }
            return n;
        }
    }

    static void observeValue() {
        ConfigServiceImpl service = config();
        ConfigValueImpl value = service.getConfig("JniGreeting");
        Counting observer = new Counting();
        value.addObserver(observer);
        service.setConfig("JniGreeting", "hello");
        pumpUntil(() -> observer.count("Value") >= 1, "the value change");
        equal("hello", value.getValue(), "the new value");
        for (Thread t : observer.threads) {
            check(t == Thread.currentThread(), "observers run on the pumping Java thread");
        }
        // A failing Java observer is logged and cleared; the next change still arrives.
        observer.throwing = true;
        value.setConfig("again");
        pumpUntil(() -> observer.count("Value") >= 2, "the second change");
        observer.throwing = false;
        equal("again", value.getValue(), "value set through the value object");
        // After remove nothing more arrives.
        value.removeObserver(observer);
        int before = observer.heard.size();
        service.setConfig("JniGreeting", "unheard");
        pumpUntil(() -> "unheard".equals(value.getValue()), "the unheard change");
        pumpAll();
        equal(before, observer.heard.size(), "nothing heard after remove");
        value.close();
        service.close();
    }

    static void observerRules() {
        ConfigServiceImpl service = config();
        ConfigValueImpl first = service.getConfig("JniFirst");
        ConfigValueImpl second = service.getConfig("JniSecond");
        Counting observer = new Counting();
        first.addObserver(observer);
        second.addObserver(observer);  // ignored: the observer is registered already
        service.addObserver(observer);  // ignored as well
        service.setConfig("JniSecond", "2");
        service.setConfig("JniFirst", "1");
        pumpUntil(() -> "1".equals(first.getValue()) && "2".equals(second.getValue()), "both changes");
        pumpUntil(() -> observer.count("Value") >= 1, "the first value's change");
        pumpAll();
        equal(1, observer.count("Value"), "only the first object is heard");
        equal(0, observer.count("ConfigReady"), "the service is not observed");
        // Removing through another interface than the registered one does nothing.
        service.removeObserver(observer);
        service.setConfig("JniFirst", "one");
        pumpUntil(() -> observer.count("Value") >= 2, "still registered");
        first.removeObserver(observer);
        first.removeObserver(observer);  // not cached any more: nothing happens
        // Once removed, the observer may be registered again.
        second.addObserver(observer);
        service.setConfig("JniSecond", "two");
        pumpUntil(() -> observer.count("Value") >= 3, "the second object after a new register");
        second.removeObserver(observer);
        first.close();
        second.close();
        service.close();
    }

    static void serviceObserver() {
        ConfigServiceImpl service = config();
        Counting observer = new Counting();
        service.addObserver(observer);
        ConfigServiceImpl again = config();
        again.removeObserver(observer);  // through another proxy of the same service
        service.close();
        again.close();
    }

    static void strings() {
        ConfigServiceImpl service = config();
        String[][] cases = {
            {"plain", "plain"},
            {"caf\u00e9 \u20ac", "caf\u00e9 \u20ac"},
            {"a\uD83D\uDE00b", "a\uD83D\uDE00b"},  // a pair stays one character
            {"x\uD800y", "x\uFFFDy"},  // a lone surrogate is replaced
            {"", ""},
        };
        for (String[] c : cases) {
            service.setInMemoryConfig("JniText", c[0]);
            pumpUntil(() -> c[1].equals(service.getConfig("JniText").getValue()), "the text " + c[1]);
        }
        service.setInMemoryConfig("JniText", "first");
        pumpUntil(() -> "first".equals(service.getConfig("JniText").getValue()), "a plain text");
        service.setInMemoryConfig("JniText", null);  // a null value is the empty text
        pumpUntil(() -> "".equals(service.getConfig("JniText").getValue()), "the empty text");
        ConfigValueImpl empty = service.getConfig(null);
        check(empty != null, "a null key is the empty key");
        equal("", empty.getKey(), "the empty key");
        // A narrow argument, the store name.
        service.setInMemoryConfig("JniStored", "k\u00f6ln \uD83D\uDE00");
        pumpUntil(() -> "k\u00f6ln \uD83D\uDE00".equals(service.getConfig("JniStored").getValue()), "stored");
        equal("k\u00f6ln \uD83D\uDE00", service.getValueFromConfigStore("InMemoryConfigStore", "JniStored"),
              "read from the named store");
        equal("", service.getValueFromConfigStore("No\u00dfuchStore", "JniStored"), "an unknown store");
        check(!service.toString().isEmpty(), "a narrow result");
        service.close();
    }

    static void lists() {
        ConfigServiceImpl service = config();
        service.setInMemoryConfig("JniListed", "v");
        pumpUntil(() -> "v".equals(service.getConfig("JniListed").getValue()), "the listed value");
        ConfigValueImpl[] all = service.getAllConfig();
        check(all != null, "a list");
        boolean found = false;
        for (ConfigValueImpl v : all) {
            check(v != null, "no empty element");
            found |= "JniListed".equals(v.getKey());
            v.close();
        }
        check(found, "the listed key is in the list");
        service.close();
    }

    static void failures() {
        ConfigServiceImpl service = config();
        long handle = service.getNativeHandle();
        // A handle of another type: the getter raises, the command does nothing.
        throwsLike(NullPointerException.class, null,
                   () -> ConfigServiceModuleJNI.ConfigValue_getKey(handle, null), "a getter on another type");
        throwsLike(NullPointerException.class, null,
                   () -> ConfigServiceModuleJNI.ConfigValue_getKey(0, null), "a getter on handle 0");
        ConfigServiceModuleJNI.ConfigValue_reset(handle, null);
        ConfigServiceModuleJNI.ConfigValue_reset(0, null);
        // Called off the dispatcher thread, the native operation refuses: a Java exception, no crash.
        final String[] failure = {null};
        Thread other = new Thread(() -> failure[0] = expectThrows(RuntimeException.class, null,
                                                                   () -> service.getConfigReady()));
        other.start();
        try {
            other.join();
        } catch (InterruptedException e) {
            throw new Failure("interrupted");
        }
        check(failure[0] == null, "off the dispatcher thread: " + failure[0]);
        equal(false, service.getConfigReady(), "still usable on the dispatcher thread");
        service.close();
    }

    // Runs `body(index)` on `count` Java threads; the first failure of any of
    // them is rethrown here once all have ended.
    interface Worker {
        void run(int index) throws Exception;
    }

    static Thread[] startThreads(int count, Worker body, AtomicReference<Throwable> failure) {
        Thread[] threads = new Thread[count];
        for (int i = 0; i < count; ++i) {
            final int index = i;
            threads[i] = new Thread(() -> {
                try {
                    body.run(index);
                } catch (Throwable t) {
                    failure.compareAndSet(null, t);
                }
            });
            threads[i].start();
        }
        return threads;
    }

    // Pumps while the threads run; bounded by the threads' own work.
    static void pumpWhileAlive(Thread[] threads, AtomicReference<Throwable> failure) {
        long deadline = System.nanoTime() + 60_000_000_000L;
        for (Thread t : threads) {
            while (t.isAlive()) {
                check(System.nanoTime() < deadline, "timed out waiting for the worker threads");
                ServiceFactory.waitForDispatcherTask(5);
                ServiceFactory.pumpAllDispatcherTasks();
            }
        }
        Throwable t = failure.get();
        if (t != null) {
            throw new Failure("a worker thread failed: " + t);
        }
    }

    // One Java observer registered from many threads at once is registered
    // once: each change is heard once.
    static void registerRace() throws Exception {
        ConfigServiceImpl service = config();
        ConfigValueImpl value = service.getConfig("JniRace");
        final int threads = 8;
        final int rounds = 40;
        CyclicBarrier start = new CyclicBarrier(threads + 1);
        CyclicBarrier done = new CyclicBarrier(threads + 1);
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Counting[] observers = new Counting[rounds];
        for (int r = 0; r < rounds; ++r) {
            observers[r] = new Counting();
        }
        Thread[] workers = startThreads(threads, index -> {
            for (int r = 0; r < rounds; ++r) {
                start.await();
                value.addObserver(observers[r]);
                done.await();
            }
        }, failure);
        for (int r = 0; r < rounds; ++r) {
            start.await();
            done.await();
            Counting observer = observers[r];
            service.setConfig("JniRace", "round " + r);
            pumpUntil(() -> observer.count("Value") >= 1, "the change of round " + r);
            pumpAll();
            equal(1, observer.count("Value"), "changes heard in round " + r);
            value.removeObserver(observer);
        }
        pumpWhileAlive(workers, failure);
        value.close();
        service.close();
    }

    // Observers come and go on other threads while this thread notifies.
    static void observersWhileNotifying() throws Exception {
        ConfigServiceImpl service = config();
        ConfigValueImpl value = service.getConfig("JniChurn");
        Counting steady = new Counting();
        value.addObserver(steady);
        AtomicInteger running = new AtomicInteger(4);
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread[] workers = startThreads(4, index -> {
            try {
                for (int i = 0; i < 400; ++i) {
                    Counting passing = new Counting();
                    value.addObserver(passing);
                    value.removeObserver(passing);
                }
            } finally {
                running.decrementAndGet();
            }
        }, failure);
        int changes = 0;
        while (running.get() > 0) {
            service.setConfig("JniChurn", "change " + changes++);
            ServiceFactory.waitForDispatcherTask(1);
            ServiceFactory.pumpAllDispatcherTasks();
        }
        pumpWhileAlive(workers, failure);
        final int made = changes;
        service.setConfig("JniChurn", "last");
        pumpUntil(() -> "last".equals(value.getValue()), "the last change");
        pumpAll();
        check(steady.count("Value") >= 1 && steady.count("Value") <= made + 1,
              "the steady observer heard " + steady.count("Value") + " of " + (made + 1) + " changes");
        value.removeObserver(steady);
        value.close();
        service.close();
    }

    // Closing a proxy while other threads are inside its calls: the calls in
    // flight finish with the object, later ones throw IllegalStateException.
    static void closeWhileCalling() throws Exception {
        ConfigServiceImpl service = config();
        for (int round = 0; round < 50; ++round) {
            ConfigValueImpl value = service.getConfig("JniClose");
            String guid = value.getGuid();
            AtomicInteger calls = new AtomicInteger();
            AtomicReference<Throwable> failure = new AtomicReference<>();
            Thread[] workers = startThreads(4, index -> {
                while (true) {
                    String seen;
                    try {
                        seen = value.getGuid();
                    } catch (IllegalStateException closed) {
                        return;
                    }
                    equal(guid, seen, "the GUID read during the close");
                    calls.incrementAndGet();
                }
            }, failure);
            long deadline = System.nanoTime() + 10_000_000_000L;
            while (calls.get() < 20 && System.nanoTime() < deadline) {
                Thread.onSpinWait();
            }
            value.close();
            pumpWhileAlive(workers, failure);
            check(calls.get() >= 20, "calls ran before the close");
            throwsLike(IllegalStateException.class, "ConfigValueImpl is closed", () -> value.getKey(),
                       "a getter after close");
            throwsLike(IllegalStateException.class, "ConfigValueImpl is closed", () -> value.reset(),
                       "a command after close");
            equal(0L, value.getNativeHandle(), "no handle after close");
            equal("ConfigValueImpl(closed)", value.toString(), "the closed proxy's text");
            value.close();  // once only
        }
        service.close();
    }

    // Many proxies nobody closes, half of them closed from another thread
    // while the collector may take them as well: each is released once.
    static void dropProxies() throws Exception {
        ConfigServiceImpl service = config();
        service.setInMemoryConfig("JniDropped", "v");
        pumpUntil(() -> "v".equals(service.getConfig("JniDropped").getValue()), "the dropped value");
        for (int batch = 0; batch < 40; ++batch) {
            List<ConfigValueImpl> closing = new ArrayList<>();
            for (int i = 0; i < 10_000; ++i) {
                ConfigValueImpl value = service.getConfig("JniDropped");
                if (i % 2 == 0) {
                    closing.add(value);
                }
            }
            AtomicReference<Throwable> failure = new AtomicReference<>();
            Thread[] closer = startThreads(1, index -> {
                for (ConfigValueImpl v : closing) {
                    v.close();
                }
            }, failure);
            System.gc();
            pumpWhileAlive(closer, failure);
        }
        service.close();
    }

    static void collect() {
        System.gc();
    }
}
