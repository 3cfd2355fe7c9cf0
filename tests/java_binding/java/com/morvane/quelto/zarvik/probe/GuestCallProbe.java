package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.QueltoCRestWaitEventObserver;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.VynAutoCallCallback;
import com.morvane.quelto.zarvik.VynCallObserver;
import com.morvane.quelto.zarvik.VynRenderSink;
import com.morvane.quelto.zarvik.impl.QueltoCRestWaitErrorImpl;
import com.morvane.quelto.zarvik.impl.QueltoCRestWaitEventImpl;
import com.morvane.quelto.zarvik.impl.QueltoCServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.VynAudioStatisticsImpl;
import com.morvane.quelto.zarvik.impl.VynCallImpl;
import com.morvane.quelto.zarvik.impl.VynVideoSizeImpl;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;

// Drives the guest-call module of the binding without a server: the call
// service, its wait events (a call started before a server name is set
// fails with an error event), render sinks and auto-call callbacks. Every
// scenario answers null when it passed, else what went wrong.
public final class GuestCallProbe {
    private GuestCallProbe() {}

    public static String run(String scenario) {
        try {
            switch (scenario) {
                case "module": module(); break;
                case "waitEvents": waitEvents(); break;
                case "renderSinks": renderSinks(); break;
                case "autoCall": autoCall(); break;
                case "call": call(serverName()); break;
                default: return "unknown scenario " + scenario;
            }
            return null;
        } catch (Throwable t) {
            return t.toString();
        }
    }

    static VynCallImpl call() {
        Object service = ServiceFactory.getService(100001);
        BindingProbe.check(service instanceof VynCallImpl, "getService(100001) gives a VynCallImpl: " + service);
        return (VynCallImpl) service;
    }

    interface Destructor {
        void destroy(long reserved0, long reserved1, long handle);
    }

    static void module() {
        // Each destructor refuses the handle 0 with its type's message.
        Object[][] destructors = {
            {"QueltoCRestCall", (Destructor) QueltoCServiceModuleJNI::QueltoCRestCall_destructor},
            {"QueltoCRestWaitError", (Destructor) QueltoCServiceModuleJNI::QueltoCRestWaitError_destructor},
            {"QueltoCRestWaitEvent", (Destructor) QueltoCServiceModuleJNI::QueltoCRestWaitEvent_destructor},
            {"VynVideoSize", (Destructor) QueltoCServiceModuleJNI::VynVideoSize_destructor},
            {"VynCodecStatistics", (Destructor) QueltoCServiceModuleJNI::VynCodecStatistics_destructor},
            {"VynMediaStatistics", (Destructor) QueltoCServiceModuleJNI::VynMediaStatistics_destructor},
            {"VynAudioStatistics", (Destructor) QueltoCServiceModuleJNI::VynAudioStatistics_destructor},
            {"VynVideoStatistics", (Destructor) QueltoCServiceModuleJNI::VynVideoStatistics_destructor},
            {"VynCall", (Destructor) QueltoCServiceModuleJNI::VynCall_destructor},
        };
        for (Object[] d : destructors) {
            Destructor destructor = (Destructor) d[1];
            BindingProbe.throwsLike(IllegalArgumentException.class, d[0] + " is pointing to NULL",
                                    () -> destructor.destroy(0, 0, 0), "destructor of " + d[0]);
        }
        VynCallImpl call = call();
        // Enumerations read as their numbers, unsigned and plain values as themselves.
        BindingProbe.equal(0L, call.getCallState(), "NotInitialized");
        BindingProbe.equal(0L, call.getAudioOutMuteState(), "Unmuted");
        BindingProbe.check(call.getCall() == null, "no call record before a call");
        call.setOrientation(3);
        BindingProbe.equal(3L, call.getOrientation(), "LandscapeLeft");
        call.setAutoCallAfterSecs(7);
        BindingProbe.equal(7, call.getAutoCallAfterSecs(), "auto-call seconds");
        call.setClientType("probe \uD83D\uDE00");
        BindingProbe.equal("probe \uD83D\uDE00", call.getClientType(), "a text above U+FFFF");
        call.close();
    }

    static final class EventListener implements VynCallObserver, QueltoCRestWaitEventObserver {
        final List<long[]> added = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();
        int errorChanges = 0;

        @Override
        public void OnEventChanged(long[] addedEvents, long[] removedEvents) {
            added.add(addedEvents);
            threads.add(Thread.currentThread());
            // Each handle of the lists is a new one of the listener's to release.
            for (long[] list : new long[][] {addedEvents, removedEvents}) {
                if (list != null) {
                    for (long handle : list) {
                        ((QueltoCRestWaitEventImpl) ObjectFoundry.forge(handle)).close();
                    }
                }
            }
        }

        @Override
        public void OnErrorChanged() {
            ++errorChanges;
        }
    }

    static void waitEvents() {
        VynCallImpl call = call();
        EventListener listener = new EventListener();
        call.addObserver(listener);
        // Without a server name each start fails with an error event.
        call.startCall();
        call.startCall();
        BindingProbe.pumpUntil(() -> listener.added.size() == 2, "two event notices");
        for (int i = 0; i < 2; ++i) {
            BindingProbe.check(listener.added.get(i) != null && listener.added.get(i).length == 1, "one added event");
            BindingProbe.check(listener.threads.get(i) == Thread.currentThread(), "heard on the pumping thread");
        }

        // Each read gives new handles, each released once.
        QueltoCRestWaitEventImpl[] first = call.getEvent();
        QueltoCRestWaitEventImpl[] second = call.getEvent();
        BindingProbe.equal(2, first.length, "two wait events");
        BindingProbe.equal(2, second.length, "two wait events again");
        Set<Long> handles = new HashSet<>();
        for (QueltoCRestWaitEventImpl[] events : new QueltoCRestWaitEventImpl[][] {first, second}) {
            for (QueltoCRestWaitEventImpl event : events) {
                handles.add(event.getNativeHandle());
            }
        }
        BindingProbe.equal(4, handles.size(), "four different handles");

        QueltoCRestWaitEventImpl event = first[0];
        BindingProbe.equal("error", event.getEvent(), "an error event");
        QueltoCRestWaitErrorImpl error = event.getError();
        BindingProbe.check(error != null, "the event's error");
        BindingProbe.equal(1001L, error.getCategory(), "NET_ERROR");
        BindingProbe.equal(21, error.getCode(), "code");
        BindingProbe.equal("Invalid server name", error.getMessage(), "message");
        error.setMessage("d\u00e9j\u00e0 \uD834\uDD1E");
        BindingProbe.equal("d\u00e9j\u00e0 \uD834\uDD1E", event.getError().getMessage(), "a message above U+FFFF");

        // A handle of another type is an empty object: setters and getters raise, commands do nothing.
        long eventHandle = event.getNativeHandle();
        BindingProbe.throwsLike(NullPointerException.class, null,
                                () -> QueltoCServiceModuleJNI.VynCall_setServerName(eventHandle, null, "x"),
                                "a setter on an empty object");
        BindingProbe.throwsLike(NullPointerException.class, null,
                                () -> QueltoCServiceModuleJNI.VynCall_getCallState(eventHandle, null),
                                "a getter on an empty object");
        QueltoCServiceModuleJNI.VynCall_endCall(eventHandle, null);

        // Registered on the call, the same Java observer is not registered again elsewhere.
        event.addObserver(listener);
        // An object argument: the handle 0 (a null proxy) clears, a proxy sets its object.
        event.setError(null);
        BindingProbe.check(event.getError() == null, "setError(null) clears the error");
        event.setError(error);
        BindingProbe.equal("d\u00e9j\u00e0 \uD834\uDD1E", event.getError().getMessage(), "the error set again");
        BindingProbe.pumpAll();
        BindingProbe.equal(0, listener.errorChanges, "the second registration had no effect");
        error.close();
        BindingProbe.throwsLike(IllegalStateException.class, null, () -> event.setError(error),
                                "a closed proxy as an argument");

        call.removeObserver(listener);
        for (QueltoCRestWaitEventImpl[] events : new QueltoCRestWaitEventImpl[][] {first, second}) {
            for (QueltoCRestWaitEventImpl e : events) {
                e.close();
            }
        }
        call.close();
    }

    static final class Sink implements VynRenderSink {
        @Override
        public void render(long renderType, long layout, int width, int height, int cropTop, int cropLeft,
                           int cropBottom, int cropRight, long buffer, int bufferSize) {}
    }

    static void renderSinks() {
        VynCallImpl call = call();
        Sink sink = new Sink();
        // One Java sink as self and remote sink: one delegate.
        call.setSelfRenderSink(sink, 2);
        call.setRemoteRenderSink(sink, 2);
        // Replaced and cleared: the delegate goes once neither holds it.
        call.setSelfRenderSink(null, 0);
        call.setRemoteRenderSink(new Sink(), 0);
        call.setRemoteRenderSink(null, 0);
        BindingProbe.pumpAll();
        call.close();
    }

    static final class AutoCall implements VynAutoCallCallback {
        @Override
        public void onAutoCallPrepared(int seconds) {}

        @Override
        public void onServerConfigurationPrepared() {}

        @Override
        public void onAutoCallExecuted() {}
    }

    static void autoCall() {
        VynCallImpl call = call();
        // A null callback reaches the service as null, which refuses it.
        call.registerAutoCallCallback(null);
        AutoCall callback = new AutoCall();
        call.registerAutoCallCallback(callback);
        // The same Java object finds the registered delegate.
        call.unregisterAutoCallCallback(callback);
        // One never registered gets a delegate for the call only.
        call.unregisterAutoCallCallback(new AutoCall());
        call.close();
    }

    // Registered by the test for the call scenario: the loopback server's
    // name, a checksum of native memory, and the tones the far end heard.
    static native String serverName();

    static native long checksum(long address, int size);

    static native int farEndTones();

    static final class CallListener implements VynCallObserver {
        final VynCallImpl call;
        final List<Long> states = new ArrayList<>();
        final Thread pumping = Thread.currentThread();
        boolean offThread = false;

        CallListener(VynCallImpl call) {
            this.call = call;
        }

        @Override
        public void OnCallStateChanged() {
            offThread |= Thread.currentThread() != pumping;
            states.add(call.getCallState());
        }

        boolean saw(long state) {
            return states.contains(state);
        }
    }

    static final class AutoCallRecorder implements VynAutoCallCallback {
        final List<String> heard = new ArrayList<>();

        @Override
        public synchronized void onAutoCallPrepared(int seconds) {
            heard.add("prepared " + seconds);
        }

        @Override
        public synchronized void onServerConfigurationPrepared() {
            heard.add("configuration");
        }

        @Override
        public synchronized void onAutoCallExecuted() {
            heard.add("executed");
        }

        synchronized List<String> heard() {
            return new ArrayList<>(heard);
        }
    }

    // Counts frames on the frame thread, checksumming each buffer while the
    // call lasts; refuses the first frame with an exception.
    static final class FrameSink implements VynRenderSink {
        final AtomicInteger frames = new AtomicInteger();
        final AtomicInteger thrown = new AtomicInteger();
        final Set<Thread> threads = java.util.Collections.synchronizedSet(new HashSet<>());
        volatile String wrong = null;
        volatile long lastWidth = 0;

        @Override
        public void render(long renderType, long layout, int width, int height, int cropTop, int cropLeft,
                           int cropBottom, int cropRight, long buffer, int bufferSize) {
            threads.add(Thread.currentThread());
            if (thrown.getAndIncrement() == 0) {
                throw new IllegalStateException("first frame refused");
            }
            if (renderType != 1 || layout != 2 || width <= 0 || height <= 0 || buffer == 0
                || bufferSize != width * height * 4) {
                wrong = "frame " + renderType + " " + layout + " " + width + "x" + height + " " + bufferSize;
            }
            checksum(buffer, bufferSize);
            lastWidth = width;
            frames.incrementAndGet();
        }
    }

    static void call(String server) {
        VynCallImpl call = call();
        CallListener listener = new CallListener(call);
        call.addObserver(listener);
        AutoCallRecorder autoCall = new AutoCallRecorder();
        call.registerAutoCallCallback(autoCall);
        FrameSink sink = new FrameSink();
        call.setRemoteRenderSink(sink, 2);  // ARGB8888

        // The server arms an auto call, which starts the call by itself.
        call.setToAddress("room@example.test");
        call.setServerName(server);
        BindingProbe.pumpUntil(() -> listener.saw(6), "Connected");
        BindingProbe.check(!listener.offThread, "call states heard on the pumping thread");
        BindingProbe.equal(List.of("prepared 1", "configuration", "executed"), autoCall.heard(), "auto-call callback");
        BindingProbe.equal("Room \uD83C\uDFA5", call.getRemoteDisplayName(), "remote display name above U+FFFF");

        // Frames from the far end: one frame thread, attached once (a
        // re-attached thread would be a new Thread object).
        BindingProbe.pumpUntil(() -> sink.frames.get() >= 3, "three frames after the refused one");
        BindingProbe.check(sink.wrong == null, String.valueOf(sink.wrong));
        BindingProbe.equal(1, sink.threads.size(), "one frame thread");
        BindingProbe.check(!sink.threads.contains(Thread.currentThread()), "frames off the pumping thread");

        call.sendDTMF("12");
        BindingProbe.pumpUntil(() -> farEndTones() >= 2, "two tones at the far end");

        // Statistics: the audio object is read through the media-statistics getters.
        BindingProbe.pumpUntil(() -> {
            VynAudioStatisticsImpl audio = call.getAudioStatistics();
            if (audio == null) {
                return false;
            }
            try {
                return audio.getReceivedPackets() > 0;
            } finally {
                audio.close();
            }
        }, "audio statistics");
        VynAudioStatisticsImpl audio = call.getAudioStatistics();
        BindingProbe.check(audio.getReceivePercentLost() >= 0.0f, "a float counter");
        audio.addObserver(listener);  // already registered on the call: no effect
        audio.removeObserver(listener);
        audio.close();
        // The remote video size, an unsigned width read as a long, is the frames' width.
        BindingProbe.pumpUntil(() -> {
            VynVideoSizeImpl size = call.getRemoteVideoSize();
            if (size == null) {
                return false;
            }
            try {
                Object width = size.getWidth();
                return width.equals(sink.lastWidth) && size.getHeight() > 0;
            } finally {
                size.close();
            }
        }, "remote video size of the frames");

        call.endCall();
        BindingProbe.pumpUntil(() -> listener.states.lastIndexOf(2L) > listener.states.indexOf(6L)
                                         && call.getCall() == null, "Disconnected");
        call.removeObserver(listener);
        call.unregisterAutoCallCallback(autoCall);
        call.setRemoteRenderSink(null, 0);
        BindingProbe.pumpAll();
        call.close();
    }
}
