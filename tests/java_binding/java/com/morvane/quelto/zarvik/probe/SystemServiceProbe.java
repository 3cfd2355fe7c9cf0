package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.ConfigServiceObserver;
import com.morvane.quelto.zarvik.FeatureSetLifecycleCallback;
import com.morvane.quelto.zarvik.LifeCycleCallback;
import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.StartupHandlerCallback;
import com.morvane.quelto.zarvik.StartupHandlerObserver;
import com.morvane.quelto.zarvik.SystemServiceObserver;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.FeatureSetInfoImpl;
import com.morvane.quelto.zarvik.impl.FeatureSetsImpl;
import com.morvane.quelto.zarvik.impl.LifeCycleImpl;
import com.morvane.quelto.zarvik.impl.ServiceEventHandlerImpl;
import com.morvane.quelto.zarvik.impl.ServiceEventImpl;
import com.morvane.quelto.zarvik.impl.StartupHandlerImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceModuleJNI;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

// Drives the system-service module of the binding as the application does:
// the service from the factory, its start-up handler and feature sets, its
// events and the life cycle, with Java callbacks and observers. Every
// scenario answers null when it passed, else what went wrong.
public final class SystemServiceProbe {
    private SystemServiceProbe() {}

    public static String run(String scenario) {
        try {
            switch (scenario) {
                case "destructors": destructors(); break;
                case "startUp": startUp(); break;
                case "featureSet": featureSet(); break;
                case "serviceEvents": serviceEvents(); break;
                case "eventChangesWithDefaults": eventChangesWithDefaults(); break;
                case "lifeCycle": lifeCycle(); break;
                default: return "unknown scenario " + scenario;
            }
            return null;
        } catch (Throwable t) {
            return t.toString();
        }
    }

    static SystemServiceImpl system() {
        Object service = ServiceFactory.getService(1000);
        BindingProbe.check(service instanceof SystemServiceImpl, "getService(1000) gives a SystemServiceImpl: " + service);
        return (SystemServiceImpl) service;
    }

    // Every destructor native refuses the handle 0 with its interface's name.
    static void destructors() throws IllegalAccessException {
        int destructors = 0;
        for (Method m : SystemServiceModuleJNI.class.getMethods()) {
            if (!m.getName().endsWith("_destructor")) {
                continue;
            }
            ++destructors;
            String type = m.getName().substring(0, m.getName().length() - "_destructor".length());
            try {
                m.invoke(null, 0L, 0L, 0L);
                throw new BindingProbe.Failure(m.getName() + " accepted the handle 0");
            } catch (InvocationTargetException e) {
                Throwable thrown = e.getCause();
                BindingProbe.check(thrown instanceof IllegalArgumentException, m.getName() + " threw " + thrown);
                BindingProbe.equal(type + " is pointing to NULL", thrown.getMessage(), m.getName());
            }
        }
        BindingProbe.equal(31, destructors, "destructor natives");
    }

    // Remembers the answers of one Java start-up callback.
    static final class StartupAnswers implements StartupHandlerCallback {
        final List<String> answers = new ArrayList<>();

        @Override
        public void OnSystemStarted() {
            answers.add("started");
        }

        @Override
        public void OnSystemStopped() {
            answers.add("stopped");
        }

        @Override
        public void OnSystemLoggedIn() {
            answers.add("logged in");
        }

        @Override
        public void OnSystemLoggedOut() {
            answers.add("logged out");
        }

        @Override
        public void OnSystemStartFailed(long[] events) {
            answers.add("start failed " + events.length);
        }

        @Override
        public void OnSystemLoginFailed(long[] events) {
            answers.add("login failed " + events.length);
        }

        String next(String what) {
            int before = answers.size();
            BindingProbe.pumpUntil(() -> answers.size() > before, what);
            return answers.get(before);
        }
    }

    static final class StateChanges implements StartupHandlerObserver {
        int changes;

        @Override
        public void OnCurrentStateChanged() {
            ++changes;
        }
    }

    // The start-up handler with the deployment file the example host writes
    // (plus two selectable authenticators): start, fast login, logout.
    static void startUp() {
        SystemServiceImpl system = system();
        StartupHandlerImpl handler = system.getStartupHandler();
        FeatureSetsImpl sets = system.getFeatureSets();
        StateChanges twice = new StateChanges();
        StateChanges once = new StateChanges();
        handler.addObserver(twice);
        handler.addObserver(twice);  // the same Java observer again: still one registration
        handler.addObserver(once);
        handler.removeObserver(new StateChanges());  // never registered: nothing happens

        StartupAnswers callback = new StartupAnswers();
        handler.Start(callback);
        BindingProbe.equal("started", callback.next("the start"), "Start");
        BindingProbe.equal(1L, handler.getCurrentState(), "STARTED");
        handler.FastLogin(1000, callback);
        BindingProbe.equal("logged in", callback.next("the fast login"), "FastLogin");
        BindingProbe.equal(3L, handler.getCurrentState(), "LOGGED_IN");
        BindingProbe.check(!handler.GetProductMode().isEmpty(), "a product mode");
        BindingProbe.equal(1000L, handler.GetLoginAuthenticator(), "the login authenticator");

        // Ids with the top bit set arrive as positive longs.
        long[] selectable = SystemServiceModuleJNI.StartupHandler_GetSelectableAuthenticators(
            handler.getNativeHandle(), handler);
        BindingProbe.equal("[1000, 4294967295]", java.util.Arrays.toString(selectable), "selectable authenticators");

        // The login sets start without an answer: a request behind them shows them done.
        List<String> barrier = new ArrayList<>();
        sets.Start(new FeatureSetAnswers(barrier), new long[0]);
        BindingProbe.pumpUntil(() -> !barrier.isEmpty(), "the registry's queue");
        FeatureSetInfoImpl config = sets.GetFeatureSetInfo(1300);
        BindingProbe.equal(1L, config.getState(), "feature set 1300 STARTED");
        BindingProbe.check(config.getProvisioned(), "feature set 1300 provisioned");
        config.close();

        handler.Logout(callback);
        BindingProbe.equal("logged out", callback.next("the logout"), "Logout");
        BindingProbe.equal(1L, handler.getCurrentState(), "STARTED again");
        // The handler changes its state without telling observers; whatever
        // arrives, a second registration of one Java observer adds nothing.
        BindingProbe.equal(once.changes, twice.changes, "a second registration adds nothing");
        handler.removeObserver(twice);
        handler.removeObserver(once);
        handler.close();
        sets.close();
        system.close();
    }

    static final class FeatureSetAnswers implements FeatureSetLifecycleCallback {
        final List<String> answers;

        FeatureSetAnswers(List<String> answers) {
            this.answers = answers;
        }

        @Override
        public void OnFeatureSetsStarted(long[] ids) {
            answers.add("started " + java.util.Arrays.toString(ids));
        }

        @Override
        public void OnFeatureSetsStartFailed(long[] ids, long[] events) {
            answers.add("start failed " + java.util.Arrays.toString(ids) + " " + events.length);
        }

        @Override
        public void OnFeatureSetsStopped(long[] ids) {
            answers.add("stopped " + java.util.Arrays.toString(ids));
        }
    }

    static final class ReadyChanges implements ConfigServiceObserver {
        int changes;

        @Override
        public void OnConfigReadyChanged() {
            ++changes;
        }
    }

    // The configuration service's feature set started from Java: its
    // readiness change reaches the Java observer of the configuration service.
    static void featureSet() {
        SystemServiceImpl system = system();
        FeatureSetsImpl sets = system.getFeatureSets();
        ConfigServiceImpl config = BindingProbe.config();
        ReadyChanges ready = new ReadyChanges();
        config.addObserver(ready);
        BindingProbe.check(!config.getConfigReady(), "not ready before the start");
        List<String> answers = new ArrayList<>();
        sets.Start(new FeatureSetAnswers(answers), new long[] {1300});
        BindingProbe.pumpUntil(() -> !answers.isEmpty(), "the start of 1300");
        BindingProbe.equal("started [1300]", answers.get(0), "FeatureSets_Start");
        BindingProbe.pumpUntil(() -> ready.changes > 0, "OnConfigReadyChanged");
        BindingProbe.check(config.getConfigReady(), "ready after the start");
        FeatureSetInfoImpl info = sets.GetFeatureSetInfo(1300);
        BindingProbe.equal(1300L, info.getType(), "the feature set's type");
        BindingProbe.equal(1L, info.getState(), "STARTED");
        info.close();
        config.removeObserver(ready);
        config.close();
        sets.close();
        system.close();
    }

    static final class EventChanges implements SystemServiceObserver {
        final List<long[]> added = new ArrayList<>();
        final List<long[]> removed = new ArrayList<>();

        @Override
        public void OnServiceEventsChanged(long[] addedEvents, long[] removedEvents) {
            added.add(addedEvents);
            removed.add(removedEvents);
        }
    }

    static void serviceEvents() {
        SystemServiceImpl system = system();
        long handle = system.getNativeHandle();
        // No current event: the handle 0.
        ServiceEventHandlerImpl events = system.getServiceEventHandler();
        BindingProbe.equal(0L, SystemServiceModuleJNI.ServiceEventHandler_getCurrentServiceEvent(
            events.getNativeHandle(), events), "no current event");
        system.ClearServiceEvents();
        BindingProbe.equal(0, SystemServiceModuleJNI.SystemService_getServiceEvents(handle, system).length,
                           "no events: an empty array");

        EventChanges changes = new EventChanges();
        system.addObserver(changes);
        system.AddServiceEvent(1001, 1000, 3);
        BindingProbe.pumpUntil(() -> !changes.added.isEmpty(), "OnServiceEventsChanged");
        long[] added = changes.added.get(0);
        BindingProbe.equal(1, added.length, "one added event");
        ServiceEventImpl event = (ServiceEventImpl) ObjectFoundry.forge(added[0]);
        BindingProbe.equal(1001L, event.getCode(), "code");
        BindingProbe.equal(1000L, event.getServiceId(), "service id");
        BindingProbe.equal(3L, event.getSeverity(), "severity");
        BindingProbe.check(event.getTime() > 0, "a time");
        BindingProbe.check(event.getEventDescription() != null, "a description");
        event.close();

        // A null text passes an empty text: the same event as with "".
        system.AddServiceEvent(1002, 1000, 3, null);
        system.AddServiceEvent(1002, 1000, 3, "");
        system.AddServiceEvent(1003, 1000, 4, "param", true);
        system.AddServiceEvent(1004, 1000, 4, "param", 1);
        system.AddServiceEvent(2);
        BindingProbe.pumpAll();
        ServiceEventImpl[] all = system.getServiceEvents();
        List<String> seen = new ArrayList<>();
        String nullText = null;
        String emptyText = null;
        for (ServiceEventImpl e : all) {
            seen.add(e.getCode() + "/" + e.getEventAction());
            if (e.getCode() == 1002) {
                if (nullText == null) {
                    nullText = e.getEventDescription();
                } else {
                    emptyText = e.getEventDescription();
                }
            }
            e.close();
        }
        BindingProbe.check(seen.contains("1003/0"), "the event with its flag: " + seen);
        BindingProbe.check(seen.contains("1004/1"), "the event with its action: " + seen);
        BindingProbe.check(seen.contains("100/2"), "the reset event: " + seen);
        BindingProbe.equal(emptyText, nullText, "a null text is an empty one");
        BindingProbe.check(system.getUnreadErrorsCount() >= 0, "a count");
        system.removeObserver(changes);
        events.close();
        system.close();
    }

    // Keeps the default list callbacks (OnServiceEventsChanged among them);
    // counts the unread-count changes to show the notices were delivered.
    static final class DefaultListCallbacks implements SystemServiceObserver {
        int unreadChanges;

        @Override
        public void OnUnreadErrorsCountChanged() {
            ++unreadChanges;
        }
    }

    // 10000 rounds of an error event added and the events cleared, heard by
    // an observer that keeps the defaults: 20000 handles handed over.
    static void eventChangesWithDefaults() {
        SystemServiceImpl system = system();
        system.ClearServiceEvents();
        DefaultListCallbacks observer = new DefaultListCallbacks();
        system.addObserver(observer);
        for (int round = 0; round < 10000; ++round) {
            system.AddServiceEvent(1001, 1000, 3);
            system.ClearServiceEvents();
            ServiceFactory.pumpAllDispatcherTasks();
        }
        BindingProbe.pumpAll();
        BindingProbe.check(observer.unreadChanges >= 10000, "the notices were heard: " + observer.unreadChanges);
        system.removeObserver(observer);
        system.close();
    }

    // One Java callback, one outcome of the life cycle's attempt.
    static final class Outcomes implements LifeCycleCallback {
        final List<String> outcomes = new ArrayList<>();

        @Override
        public void OnSignedIn() {
            outcomes.add("signed in");
        }

        @Override
        public void OnSSOBrowserRequired() {
            outcomes.add("browser");
        }

        @Override
        public void OnUserProfileEmailAddressRequired(long[] events) {
            outcomes.add("address " + events.length);
            release(events);
        }

        @Override
        public void OnCredentialsRequired(long authenticatorId, long[] events) {
            outcomes.add("credentials " + authenticatorId + " " + events.length);
            release(events);
        }

        @Override
        public void OnSignInRequired(long[] events) {
            outcomes.add("sign in " + events.length);
            release(events);
        }

        static void release(long[] events) {
            for (long h : events) {
                SystemServiceModuleJNI.ServiceEvent_destructor(0, 0, h);
            }
        }
    }

    static void lifeCycle() {
        SystemServiceImpl system = system();
        long first = SystemServiceModuleJNI.SystemService_getLifeCycle(system.getNativeHandle(), system);
        long second = SystemServiceModuleJNI.SystemService_getLifeCycle(system.getNativeHandle(), system);
        BindingProbe.check(first != 0 && second != 0 && first != second, "two handles");
        LifeCycleImpl one = (LifeCycleImpl) ObjectFoundry.forge(first);
        LifeCycleImpl other = (LifeCycleImpl) ObjectFoundry.forge(second);
        BindingProbe.equal(one.getGuid(), other.getGuid(), "one life cycle");
        one.close();
        BindingProbe.equal(0L, other.getState(), "the other handle still works (SIGNEDOUT)");

        Outcomes outcomes = new Outcomes();
        other.Start(outcomes);
        BindingProbe.pumpUntil(() -> !outcomes.outcomes.isEmpty(), "the outcome of Start");
        BindingProbe.pumpAll();
        BindingProbe.equal(1, outcomes.outcomes.size(), "one outcome: " + outcomes.outcomes);
        other.close();
        system.close();
    }
}
