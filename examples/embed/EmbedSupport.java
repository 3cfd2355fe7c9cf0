package com.morvane.quelto.zarvik.example;

import com.morvane.quelto.zarvik.LifeCycleCallback;
import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.impl.ServiceEventImpl;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

// The pieces the Java embedding host (EmbedHost.java) leaves out to stay
// short. Main thread (the one that pumps the services dispatcher) only.
final class EmbedSupport {
    private EmbedSupport() {}

    // What a deployment's platform does: loads the example's service library
    // (examples/services, the password authenticator 1000 the sign-in asks;
    // the file is the property "zarvik.services") and calls its entry with
    // the factory of the loaded `library`, through the Java host's native
    // helper (the property "zarvik.platform"). Throws when it does not load.
    static void injectExampleServices(String library) {
        System.load(System.getProperty("zarvik.platform", "libZarvikExamplePlatform.so"));
        String why = Platform.injectServices(library, System.getProperty("zarvik.services", "libZarvikExampleServices.so"),
                                             "InjectZarvikExampleServices");
        if (why != null) {
            throw new IllegalStateException(why);
        }
    }

    // One line of `in` (UTF-8, without its line end) as characters, never
    // through a String; the bytes read are wiped.
    static char[] readPassword(InputStream in) throws IOException {
        byte[] line = new byte[64];
        int length = 0;
        try {
            for (int b = in.read(); b >= 0 && b != '\n'; b = in.read()) {
                if (length == line.length) {
                    byte[] longer = Arrays.copyOf(line, 2 * length);
                    Arrays.fill(line, (byte) 0);
                    line = longer;
                }
                line[length++] = (byte) b;
            }
            CharBuffer chars = StandardCharsets.UTF_8.newDecoder().decode(ByteBuffer.wrap(line, 0, length));
            char[] password = new char[chars.remaining()];
            chars.get(password);
            if (chars.hasArray()) {
                Arrays.fill(chars.array(), '\0');
            }
            return password;
        } finally {
            Arrays.fill(line, (byte) 0);
        }
    }

    // The user interface's answer to one Start: `text` is "signed in" or the
    // description of the first service event of the failure (what the user
    // sees); null until the answer. Every event handle is released.
    static final class SignInOutcome implements LifeCycleCallback {
        String text;

        @Override
        public void OnSignedIn() {
            text = "signed in";
        }

        @Override
        public void OnSSOBrowserRequired() {
            text = "single sign-on needs a browser";
        }

        @Override
        public void OnUserProfileEmailAddressRequired(long[] events) {
            failed(events);
        }

        @Override
        public void OnCredentialsRequired(long authenticatorId, long[] events) {
            failed(events);
        }

        @Override
        public void OnSignInRequired(long[] events) {
            failed(events);
        }

        private void failed(long[] events) {
            String first = null;
            for (long handle : events == null ? new long[0] : events) {
                if (handle == 0) {
                    continue;
                }
                try (ServiceEventImpl event = (ServiceEventImpl) ObjectFoundry.forge(handle)) {
                    if (first == null) {
                        first = event.getEventDescription();
                    }
                }
            }
            text = first != null ? first : "failed";
        }
    }
}
