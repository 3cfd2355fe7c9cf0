package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.DiscoveryCallback;
import com.morvane.quelto.zarvik.impl.QueltoCRestWaitEventImpl;
import com.morvane.quelto.zarvik.impl.QueltoCServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.SystemServiceImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.UnifiedBusinessObjectImpl;
import com.morvane.quelto.zarvik.impl.VynCallImpl;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

// Every native of the modules that takes a callback or an object argument,
// called with null for it on a live object of its type, the dispatcher
// pumped after each: none may crash, now or at a later pump, and each answers
// as the table says. Answers null when it passed, else what went wrong.
public final class NullArgumentProbe {
    private NullArgumentProbe() {}

    // What each native does with a null callback or object: "" returns (the
    // service ignores or refuses it), else the exception raised at the call.
    private static final String[][] EXPECTED = {
        {"QueltoCRestWaitEvent_setError", ""},
        {"VynCall_registerAutoCallCallback", ""},
        {"VynCall_setRemotePresoRenderSink", ""},
        {"VynCall_setRemoteRenderSink", ""},
        {"VynCall_setSelfRenderSink", ""},
        {"VynCall_unregisterAutoCallCallback", ""},
        {"AuthenticationHandler_Authenticate", ""},
        {"AuthenticationHandler_AuthenticatorCleanup", ""},
        {"ConfigRefetchHandler_RegisterConfigRefetchCallback", ""},
        {"ConfigRefetchHandler_UnregisterConfigRefetchCallback", ""},
        {"DiscoveryHandler_Discover", ""},
        {"DiscoveryHandler_DiscoverForConfigRefetch", ""},
        {"DiscoveryHandler_FastDiscover", ""},
        {"FeatureSets_Start", ""},
        {"FeatureSets_StartIfProvisioned", ""},
        {"FeatureSets_Stop", ""},
        {"GlobalEdgeState_RegisterForConnectivityChange", ""},
        {"GlobalEdgeState_UnRegisterForConnectivityChange", ""},
        {"InvalidCertificateHandler_RegisterInvalidCertificateCallback",
         "RuntimeException: Unable to register InvalidCertificateCallback. Received a null pointer argument"},
        {"InvalidCertificateHandler_UnRegisterInvalidCertificateCallback", ""},
        {"LifeCycle_RegisterPriorityResetCallback", ""},
        {"LifeCycle_RegisterRefreshTokenAboutToExpirePromptCallback", ""},
        {"LifeCycle_RegisterResetCallback", ""},
        {"LifeCycle_RegisterSSOSessionExpiryPromptCallback", ""},
        {"LifeCycle_ResetData", ""},
        {"LifeCycle_Start", ""},
        {"LifeCycle_UnregisterRefreshTokenAboutToExpirePromptCallback", ""},
        {"LifeCycle_UnregisterResetCallback", ""},
        {"LifeCycle_UnregisterSSOSessionExpiryPromptCallback", ""},
        {"LifeCycle_limitSupport", ""},
        {"LifeCycle_setSSOBrowser", ""},
        {"ManualConnectionSettings_setSelectedAuthenticator", ""},
        {"ProductInformation_setVersion", ""},
        {"StartupHandler_FastLogin", ""},
        {"StartupHandler_Login", ""},
        {"StartupHandler_Logout", ""},
        {"StartupHandler_Start", ""},
        {"StartupHandler_Stop", ""},
        {"SystemService_AddPWResetObserver", ""},
        {"SystemService_CheckForUpdates", ""},
        {"SystemService_RemovePWResetObserver", ""},
        // Refused before the callback is looked at: no edge state here.
        {"SystemService_isEdgeConfigurationRetrievedOrNotOnEdge",
         "RuntimeException: Unable to access GlobalEdgeState instance. GlobalEdgeStateController not initialized. "
             + "Call init method before"},
        {"SystemService_removeEdgeConfigurationRetrievedCallback", ""},
    };

    public static String run(String scenario) {
        try {
            switch (scenario) {
                case "nullArguments": nullArguments(); break;
                default: return "unknown scenario " + scenario;
            }
            return null;
        } catch (Throwable t) {
            return t.toString();
        }
    }

    // The interface a proxy stands for: its class name without "Impl".
    static String typeOf(Object proxy) {
        String name = proxy.getClass().getSimpleName();
        return name.endsWith("Impl") ? name.substring(0, name.length() - 4) : name;
    }

    static boolean isCallback(Class<?> type) {
        return type.isInterface() && type.getPackageName().equals("com.morvane.quelto.zarvik");
    }

    static boolean isProxy(Class<?> type) {
        return UnifiedBusinessObjectImpl.class.isAssignableFrom(type);
    }

    // The arguments of one call: the object's handle and proxy, null (and the
    // handle 0) for each callback or object, neutral values for the rest.
    static Object[] arguments(Class<?>[] types, UnifiedBusinessObjectImpl self) {
        Object[] args = new Object[types.length];
        args[0] = self.getNativeHandle();
        args[1] = self;
        for (int i = 2; i < types.length; ++i) {
            Class<?> t = types[i];
            if (t == long.class) {
                args[i] = 0L;
            } else if (t == int.class) {
                args[i] = 0;
            } else if (t == boolean.class) {
                args[i] = false;
            } else if (t == float.class) {
                args[i] = 0f;
            } else if (t == String.class) {
                args[i] = "";
            } else {
                args[i] = null;
            }
        }
        return args;
    }

    static void nullArguments() throws IllegalAccessException, InvocationTargetException {
        // A live object of every type the natives belong to.
        Map<String, UnifiedBusinessObjectImpl> objects = new HashMap<>();
        SystemServiceImpl system = SystemServiceProbe.system();
        objects.put("SystemService", system);
        for (Method getter : SystemServiceImpl.class.getMethods()) {
            if (getter.getParameterCount() == 0 && getter.getName().startsWith("get") && isProxy(getter.getReturnType())) {
                Object object = getter.invoke(system);
                if (object != null) {
                    objects.putIfAbsent(typeOf(object), (UnifiedBusinessObjectImpl) object);
                }
            }
        }
        VynCallImpl call = GuestCallProbe.call();
        objects.put("VynCall", call);
        call.startCall();  // without a server name it fails with an error event
        BindingProbe.pumpUntil(() -> call.getEvent().length > 0, "a wait event");
        QueltoCRestWaitEventImpl[] events = call.getEvent();
        objects.put("QueltoCRestWaitEvent", events[0]);

        Map<String, String> expected = new TreeMap<>();
        for (String[] row : EXPECTED) {
            expected.put(row[0], row[1]);
        }
        Map<String, String> answered = new TreeMap<>();
        List<String> noObject = new ArrayList<>();
        for (Class<?> module : new Class<?>[] {SystemServiceModuleJNI.class, QueltoCServiceModuleJNI.class}) {
            for (Method m : module.getMethods()) {
                Class<?>[] types = m.getParameterTypes();
                if (!Modifier.isNative(m.getModifiers()) || m.getName().endsWith("_destructor") || types.length < 3) {
                    continue;
                }
                boolean takes = false;
                for (int i = 2; i < types.length; ++i) {
                    takes |= isCallback(types[i]) || isProxy(types[i]);
                }
                if (!takes) {
                    continue;
                }
                UnifiedBusinessObjectImpl self = objects.get(m.getName().substring(0, m.getName().indexOf('_')));
                if (self == null) {
                    noObject.add(m.getName());
                    continue;
                }
                String answer = "";
                try {
                    m.invoke(null, arguments(types, self));
                } catch (InvocationTargetException e) {
                    answer = e.getCause().getClass().getSimpleName() + ": " + e.getCause().getMessage();
                }
                BindingProbe.pumpAll();
                answered.put(m.getName(), answer);
            }
        }
        BindingProbe.check(noObject.isEmpty(), "no object for " + noObject);
        BindingProbe.equal(expected.toString(), answered.toString(), "the natives and their answers");

        // A null observer registered or removed on each of these objects does nothing.
        int observerCalls = 0;
        for (Map.Entry<String, UnifiedBusinessObjectImpl> entry : objects.entrySet()) {
            Class<?> registry;
            try {
                registry = Class.forName("com.morvane.quelto.zarvik.impl." + entry.getKey() + "JNI");
            } catch (ClassNotFoundException e) {
                continue;  // not observable
            }
            for (Method m : registry.getDeclaredMethods()) {
                if (Modifier.isNative(m.getModifiers()) && Modifier.isStatic(m.getModifiers())) {
                    m.invoke(null, entry.getValue().getNativeHandle(), null);
                    BindingProbe.pumpAll();
                    ++observerCalls;
                }
            }
        }
        BindingProbe.check(observerCalls >= 2 * 10, "register and remove of the observable objects: " + observerCalls);

        // Whatever a null call posted is pumped before a discovery's answer
        // with a callback (discoveries run one at a time).
        List<String> heard = new ArrayList<>();
        system.getDiscoveryHandler().Discover(new DiscoveryCallback() {
            @Override
            public void OnDiscoveryFinished(long authenticatorId) {
                heard.add("finished");
            }

            @Override
            public void OnDiscoveryFailed(long[] failure) {
                heard.add("failed");
            }

            @Override
            public void OnEmailAddressRequired() {
                heard.add("address required");
            }

            @Override
            public void OnCredentialsRequired(long authenticatorId) {
                heard.add("credentials");
            }

            @Override
            public void OnAuthenticationFailed(long[] failure, long authenticatorId) {
                heard.add("authentication failed");
            }
        });
        BindingProbe.pumpUntil(() -> !heard.isEmpty(), "the discovery's answer");
        BindingProbe.equal("address required", heard.get(0), "the discovery's answer");
        for (QueltoCRestWaitEventImpl event : events) {
            event.close();
        }
        call.close();
    }
}
