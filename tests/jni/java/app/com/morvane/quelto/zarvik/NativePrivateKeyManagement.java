package com.morvane.quelto.zarvik;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.concurrent.ConcurrentHashMap;

// The application's key management class as the native key store sees it:
// category keys and client key pairs kept as files in a directory the test
// names. A generated key is 32 random bytes from SecureRandom, never derived
// from the seed; a key already kept stays. Arrays the native side hands over
// are copied before they are kept, and answers are fresh copies, because the
// native side wipes both once the call is done. Tests can make one method
// throw, one removal be refused, and the key generation call back into
// native code from another Java thread.
public final class NativePrivateKeyManagement {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final ConcurrentHashMap<String, Integer> CALLS = new ConcurrentHashMap<>();
    private static volatile File directory;
    private static volatile String throwingMethod = "";
    private static volatile String refusedRemoval = "";
    private static volatile boolean callBackWhileGenerating;
    private static volatile boolean callBackFinished;
    private static volatile String lastSeed = "";
    private static volatile byte[] lastSeedArray;
    private static volatile byte[] lastAnswer;

    private NativePrivateKeyManagement() {}

    public static native void init();

    public static void start(String dir) {
        directory = new File(dir);
        directory.mkdirs();
        init();
    }

    public static void configure(String newThrowingMethod, String newRefusedRemoval, boolean callBack) {
        throwingMethod = newThrowingMethod;
        refusedRemoval = newRefusedRemoval;
        callBackWhileGenerating = callBack;
    }

    public static int calls(String method) {
        return CALLS.getOrDefault(method, 0);
    }

    public static boolean callBackFinished() {
        return callBackFinished;
    }

    public static String lastSeed() {
        return lastSeed;
    }

    // Whether the arrays of the last seed and the last answer hold only zeros now.
    public static boolean lastArraysWiped() {
        return allZero(lastSeedArray) && allZero(lastAnswer);
    }

    private static boolean allZero(byte[] bytes) {
        if (bytes == null) {
            return true;
        }
        for (byte b : bytes) {
            if (b != 0) {
                return false;
            }
        }
        return true;
    }

    private static void enter(String method) {
        CALLS.merge(method, 1, Integer::sum);
        if (method.equals(throwingMethod)) {
            throw new IllegalStateException(method + " failed");
        }
    }

    private static File entry(String kind, String name) {
        if (name.isEmpty() || name.contains("/") || name.startsWith(".")) {
            throw new IllegalArgumentException("bad name " + name);
        }
        return new File(directory, kind + "." + name);
    }

    private static byte[] read(File file) {
        try {
            byte[] bytes = file.exists() ? Files.readAllBytes(file.toPath()) : null;
            lastAnswer = bytes;
            return bytes;
        } catch (IOException e) {
            return null;
        }
    }

    private static boolean write(File file, byte[] bytes) {
        try {
            File temporary = new File(file.getPath() + ".tmp");
            Files.write(temporary.toPath(), Arrays.copyOf(bytes, bytes.length));
            Files.move(temporary.toPath(), file.toPath(), StandardCopyOption.ATOMIC_MOVE,
                       StandardCopyOption.REPLACE_EXISTING);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    public static byte[] retrieveEncryptKey(String name) {
        enter("retrieveEncryptKey");
        return read(entry("key", name));
    }

    public static synchronized boolean generateEncryptKey(String name, byte[] seed) {
        enter("generateEncryptKey");
        lastSeedArray = seed;
        lastSeed = new String(seed, java.nio.charset.StandardCharsets.UTF_8);
        if (callBackWhileGenerating) {
            Thread other = new Thread(NativePrivateKeyManagement::callBack);
            other.start();
            try {
                other.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            callBackFinished = !other.isAlive();
        }
        File file = entry("key", name);
        if (file.exists()) {
            return true;
        }
        byte[] key = new byte[32];
        RANDOM.nextBytes(key);
        return write(file, key);
    }

    // Found by name, so that the class compiles without the test's callback class.
    private static void callBack() {
        try {
            Class.forName("com.morvane.quelto.zarvik.KeyStoreCallback").getMethod("duringGeneration").invoke(null);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    public static byte[] retrieveKey(String id) {
        enter("retrieveKey");
        return read(entry("pkey", id));
    }

    public static byte[] retrieveCert(String id) {
        enter("retrieveCert");
        return read(entry("cert", id));
    }

    public static boolean storeKeypair(String id, byte[] key, byte[] cert) {
        enter("storeKeypair");
        if (key == null || cert == null) {
            return false;
        }
        return write(entry("pkey", id), key) && write(entry("cert", id), cert);
    }

    public static boolean removeKeypair(String id) {
        enter("removeKeypair");
        if (id.equals(refusedRemoval)) {
            return false;
        }
        boolean removed = true;
        for (String kind : new String[] {"key", "pkey", "cert"}) {
            File file = entry(kind, id);
            removed &= !file.exists() || file.delete();
        }
        return removed;
    }

    public static boolean removeAll() {
        enter("removeAll");
        boolean removed = true;
        File[] files = directory.listFiles();
        if (files != null) {
            for (File file : files) {
                removed &= file.delete();
            }
        }
        return removed;
    }
}
