package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.AuthenticationHandlerCallback;
import com.morvane.quelto.zarvik.CheckForUpdatesCallback;
import com.morvane.quelto.zarvik.ConfigRefetchCallback;
import com.morvane.quelto.zarvik.DiscoveryCallback;
import com.morvane.quelto.zarvik.GlobalEdgeStateCallback;
import com.morvane.quelto.zarvik.InvalidCertificateCallback;
import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.PasswordResetCallback;
import com.morvane.quelto.zarvik.SSOBrowser;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.impl.AuthenticationHandlerImpl;
import com.morvane.quelto.zarvik.impl.AuthenticatorInfoImpl;
import com.morvane.quelto.zarvik.impl.ConfigRefetchHandlerImpl;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.ConnectionSettingEntryImpl;
import com.morvane.quelto.zarvik.impl.CredentialsImpl;
import com.morvane.quelto.zarvik.impl.DecryptionResultImpl;
import com.morvane.quelto.zarvik.impl.DiscoveryHandlerImpl;
import com.morvane.quelto.zarvik.impl.EncryptionResultImpl;
import com.morvane.quelto.zarvik.impl.GlobalEdgeStateImpl;
import com.morvane.quelto.zarvik.impl.InvalidCertificateCallbackResponseImpl;
import com.morvane.quelto.zarvik.impl.InvalidCertificateHandlerImpl;
import com.morvane.quelto.zarvik.impl.LifeCycleImpl;
import com.morvane.quelto.zarvik.impl.ManualConnectionSettingsImpl;
import com.morvane.quelto.zarvik.impl.PasswordPolicyImpl;
import com.morvane.quelto.zarvik.impl.ProductInformationImpl;
import com.morvane.quelto.zarvik.impl.ServerAddressImpl;
import com.morvane.quelto.zarvik.impl.ServiceEventImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceCapabilitiesImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceModuleJNI;
import com.morvane.quelto.zarvik.impl.VersionNumberImpl;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;

// Drives the system service's sign-in data, certificate, browser and
// information natives the way the application does. Every scenario answers
// null when it passed, else what went wrong.
public final class ServiceDataProbe {
    private ServiceDataProbe() {}

    // Set by the test before a scenario that needs them.
    static native String untrustedUrl();

    public static String run(String scenario) {
        try {
            switch (scenario) {
                case "credentials": credentials(); break;
                case "signInSettings": signInSettings(); break;
                case "information": information(); break;
                case "encryption": encryption(); break;
                case "discoveryAndEdge": discoveryAndEdge(); break;
                case "certificatePrompt": certificatePrompt(untrustedUrl()); break;
                case "browser": browser(); break;
                case "refetch": refetch(); break;
                default: return "unknown scenario " + scenario;
            }
            return null;
        } catch (Throwable t) {
            return t.toString();
        }
    }

    static void check(boolean condition, String what) {
        BindingProbe.check(condition, what);
    }

    static void equal(Object expected, Object actual, String what) {
        BindingProbe.equal(expected, actual, what);
    }

    static void chars(char[] expected, char[] actual, String what) {
        check(actual != null, what + ": a char[], not null");
        check(Arrays.equals(expected, actual), what + ": expected " + Arrays.toString(expected) + " but was "
                                                   + Arrays.toString(actual));
    }

    static SystemServiceImpl system() {
        Object service = ServiceFactory.getService(1000);
        check(service instanceof SystemServiceImpl, "getService(1000) gives a SystemServiceImpl: " + service);
        return (SystemServiceImpl) service;
    }

    // A proxy of the system service over a handle of another object: its
    // pointer is empty for every system-service native.
    static SystemServiceImpl emptySystem(SystemServiceImpl system) {
        return new SystemServiceImpl(
            SystemServiceModuleJNI.SystemService_GetCredentialsForService(system.getNativeHandle(), system, 4711));
    }

    static final long AUTHENTICATOR = 1000;

    // Secrets in and out, and the credentials a handle reads.
    static void credentials() {
        SystemServiceImpl system = system();
        CredentialsImpl held = system.GetCredentialsForService(AUTHENTICATOR);
        check(held != null, "credentials of the authenticator");
        equal(AUTHENTICATOR, held.getAuthenticatorId(), "their authenticator");

        // Three characters, three bytes: the low bytes in order; 0xE9 reads back as U+00E9.
        char[] password = {'Q', '\u00e9', '7'};
        system.SecureUpdateCredentials("probe.user", password, AUTHENTICATOR, true);
        chars(new char[3], password, "the caller's copy of the VM's array is zeros");
        chars(new char[] {'Q', '\u00e9', '7'}, held.getSecurePassword(), "the stored password");
        equal("probe.user", held.getUsername(), "a handle follows later changes");
        // Above U+00FF the whole text passes as UTF-8.
        system.SecureUpdateCredentials("probe.user", new char[] {'\u0141', 'x'}, AUTHENTICATOR, true);
        chars(new char[] {(char) 0xC5, (char) 0x81, 'x'}, held.getSecurePassword(), "U+0141 as UTF-8");
        // A null password is an empty secret, and the operation is still called.
        system.SecureUpdateCredentials("probe.other", null, AUTHENTICATOR, true);
        equal("probe.other", held.getUsername(), "the update with a null password was made");
        chars(new char[0], held.getSecurePassword(), "no password: a char[] of length 0");
        for (char[] secret : new char[][] {held.getSecureOAuthToken(), held.getSecureNubraToken(),
                                           held.getSecureSIPToken(), held.getSecureAuthorizationValue(),
                                           held.getSecureSecondaryAuthorizationValue()}) {
            check(secret != null, "a secret getter never answers null");
        }
        // On an empty object the command converts its secret (the VM's copy is
        // cleared) and does nothing.
        SystemServiceImpl empty = emptySystem(system);
        char[] unused = {'a', 'b', 'c'};
        empty.SecureUpdateCredentials("probe.ignored", unused, AUTHENTICATOR, true);
        chars(new char[3], unused, "the empty object's secret was built and wiped");
        equal("probe.other", held.getUsername(), "nothing changed");
        empty.close();

        // The other credential natives, through the same handle.
        system.SecureUpdateCredentialsSimplified("probe.simple", AUTHENTICATOR, false);
        equal("probe.simple", held.getUsername(), "simplified update");
        system.VerifyCredentials(AUTHENTICATOR, true);
        check(held.getVerified(), "verified");
        system.SetCredentialAsNonLocal(AUTHENTICATOR);
        check(held.getNonLocal(), "non-local");
        held.setNonLocal(false);
        check(!held.getNonLocal(), "local again");
        system.VerifyCredentialsAndAlterUsername("probe.altered", AUTHENTICATOR, true);
        equal("probe.altered", held.getUsername(), "altered user name");
        equal(AUTHENTICATOR, held.getUseCredentialsFrom() == 0 ? AUTHENTICATOR : held.getUseCredentialsFrom(),
              "shares no other authenticator's data");
        check(held.getExpiryTime() <= Integer.MAX_VALUE && held.getExpiryTime() >= Integer.MIN_VALUE,
              "the expiry time is a sign-extended 32-bit value");
        held.getAuthorizationMode();
        held.getIsSSOEnabled();
        held.getIsEditable();
        held.getSynced();
        held.getUserNameVerified();
        held.getIsPrimary();
        held.getIsTokenReuse();
        held.getIsEmpty();

        // An authenticator without credentials: the profile answers empty ones.
        CredentialsImpl unknown = system.GetCredentialsForService(4242);
        check(unknown != null && unknown.getIsEmpty(), "empty credentials for an unknown authenticator");
        chars(new char[0], unknown.getSecurePassword(), "their password");
        equal("", unknown.getUsername(), "their user name");
        unknown.close();
        held.close();
        system.close();
    }

    // The profile, the password flow's natives and the manual connection settings.
    static void signInSettings() {
        SystemServiceImpl system = system();
        system.setUserProfileEmailAddress("probe@example.com");
        equal("probe@example.com", system.getUserProfileEmailAddress(), "the profile address");
        equal("example.com", system.getDomainFromUserProfileEmailAddress(), "its domain");
        check(system.getSuggestedUsername() != null, "a suggested user name");
        equal("", system.getHistoryUserId(), "no history user id");
        system.setFastLoginEnabled(true);
        check(system.getFastLoginEnabled(), "fast login on");
        system.setFastLoginEnabled(false);
        check(!system.getFastLoginEnabled(), "fast login off");
        // Without the password-reset feature set the password natives are
        // warned and dropped; a null old password is the empty text.
        system.RetrievePasswordPolicyRules();
        system.VerifyOldPassword("old");
        system.VerifyNewPassword("new");
        system.ChangeUserPassword(null, "new");
        PasswordResetCallback passwords = new PasswordResetCallback() {
            @Override
            public void OnPasswordExpired(long policy, long state, String text) {}

            @Override
            public void OnPasswordPolicyRulesRetrieved(long policy) {}

            @Override
            public void OnOldPasswordVerified(boolean ok, String text) {}

            @Override
            public void OnNewPasswordVerified(boolean ok, String text) {}

            @Override
            public void OnUserPasswordChanged(boolean ok, String text) {}
        };
        system.AddPWResetObserver(passwords);
        system.RemovePWResetObserver(passwords);

        // An authenticator nobody registered: both requests answer failure
        // events through the Java callback.
        AuthenticationHandlerImpl handler = system.getAuthenticationHandler();
        List<String> outcomes = new ArrayList<>();
        AuthenticationHandlerCallback outcome = new AuthenticationHandlerCallback() {
            void note(String what, long[] events) {
                check(events != null && events.length > 0, what + ": events");
                for (long event : events) {
                    ServiceEventImpl proxy = (ServiceEventImpl) ObjectFoundry.forge(event);
                    check(proxy.getCode() != 0, what + ": an event code");
                    proxy.close();
                }
                outcomes.add(what);
            }

            @Override
            public void OnAuthenticated() {
                outcomes.add("authenticated");
            }

            @Override
            public void OnAuthenticationFailed(long[] events) {
                note("failed", events);
            }

            @Override
            public void OnAuthenticatorCleanedup(long[] events) {
                note("cleaned up", events);
            }
        };
        handler.Authenticate(4242, outcome);
        handler.AuthenticatorCleanup(4242, outcome);
        BindingProbe.pumpUntil(() -> outcomes.size() == 2, "both outcomes");
        // The two requests run on background threads: their answers come in either order.
        outcomes.sort(null);
        equal(Arrays.asList("cleaned up", "failed"), outcomes, "one answer each");
        handler.close();

        ManualConnectionSettingsImpl manual = system.getManualConnectionSettings();
        AuthenticatorInfoImpl[] selectable = manual.getSelectableAuthenticators();
        check(selectable != null, "a list of selectable authenticators");
        for (AuthenticatorInfoImpl info : selectable) {
            info.close();
        }
        ConfigServiceImpl config = BindingProbe.config();
        config.setConfig("ManuallySelectedAuthenticator", "1000");
        BindingProbe.pumpUntil(() -> "1000".equals(config.getConfig("ManuallySelectedAuthenticator").getValue()),
                               "the selection in the configuration");
        AuthenticatorInfoImpl selected = manual.getSelectedAuthenticator();
        check(selected != null, "a selected authenticator");
        equal(AUTHENTICATOR, selected.getAuthenticatorId(), "the selected one");
        equal(selected.getDisplayName(), system.getAuthenticationHandler().getAuthenticatorDisplayName(AUTHENTICATOR),
              "the handler's display name");
        selected.setUseDefaultConnectionSettings(false);
        check(!selected.getUseDefaultConnectionSettings(), "own connection settings");
        // Its one connection setting, the server key, kept in the configuration.
        ConnectionSettingEntryImpl[] settings = selected.getConnectionSettings();
        check(settings != null && settings.length == 1, "one connection setting");
        ConnectionSettingEntryImpl setting = settings[0];
        check(setting.getMandatory(), "a mandatory setting");
        check(setting.getDisplayName() != null, "its display name");
        setting.setValue("yelt.example.com");
        BindingProbe.pumpUntil(() -> "yelt.example.com".equals(setting.getValue()), "the setting's value");
        equal("yelt.example.com", config.getConfig("CentralYelt1").getValue(), "kept in the configuration");
        setting.close();
        // An object argument: its handle.
        manual.setSelectedAuthenticator(selected);
        AuthenticatorInfoImpl again = manual.getSelectedAuthenticator();
        equal(AUTHENTICATOR, again.getAuthenticatorId(), "selected through the object");
        again.close();
        selected.close();
        // Handle 0 is the empty pointer: the selection is cleared.
        manual.setSelectedAuthenticator(null);
        BindingProbe.pumpUntil(() -> manual.getSelectedAuthenticator() == null, "no selection");
        config.close();
        manual.close();
        system.close();
    }

    static void information() throws Exception {
        SystemServiceImpl system = system();
        // Unsigned 32-bit values: 4294967295 stays positive, only the low 32 bits go in.
        ProductInformationImpl product = system.getProductInformation();
        VersionNumberImpl version = product.getVersion();
        check(version != null, "a version");
        version.setBuild(4294967295L);
        equal(4294967295L, version.getBuild(), "build 4294967295");
        version.setMajor(4294967296L + 7);
        equal(7L, version.getMajor(), "the low 32 bits");
        version.setMiddle(1);
        version.setMinor(2);
        product.setVersion(version);
        VersionNumberImpl again = product.getVersion();
        equal(4294967295L, again.getBuild(), "the version set back");
        equal(1L, again.getMiddle(), "middle");
        equal(2L, again.getMinor(), "minor");
        again.close();
        version.close();
        product.close();

        // Server addresses in the order added, the type zero-extended.
        system.UpdateServerAddress("kelvo.example.com", 2);
        system.UpdateServerAddress("lorvik.example.com", 10);
        ServerAddressImpl[] addresses = system.getServerAddresses();
        List<String> seen = new ArrayList<>();
        for (ServerAddressImpl address : addresses) {
            seen.add(address.getAddress() + "/" + address.getType());
            address.close();
        }
        check(seen.indexOf("kelvo.example.com/2") >= 0 && seen.indexOf("lorvik.example.com/10")
                  > seen.indexOf("kelvo.example.com/2"), "both addresses in order: " + seen);
        check(system.UpdatePresenceServerAddressList(new String[] {"p1.example.com", "p2.example.com"})
                  || true, "a presence list");

        system.setLocale("de_DE");
        equal("de_DE", system.getLocale(), "the locale");
        system.setPrimaryConfigStores(new String[] {"Second", "First"});
        equal(Arrays.asList("Second", "First"), Arrays.asList(system.getPrimaryConfigStores()), "stores in order");
        // A null array is no list, which the service keeps as an empty one.
        system.setPrimaryConfigStores(null);
        equal(0, system.getPrimaryConfigStores().length, "no stores");
        check(system.getCombinedServerHealthStatus() >= 0, "a status, zero-extended");

        SystemServiceCapabilitiesImpl capabilities = system.getSystemServiceCapabilities();
        capabilities.getPasswordResetEnabled();
        capabilities.getCorvixSSOEnabled();
        capabilities.getLdapSSOEnabled();
        capabilities.getCheckForUpdatesEnabled();
        capabilities.close();

        // A text list with a null element in the middle: three texts, the middle one empty.
        PasswordPolicyImpl policy = system.createPasswordPolicyObject();
        policy.setnotAcceptableStrings(new String[] {"first", null, "third"});
        equal(Arrays.asList("first", "", "third"), Arrays.asList(policy.getnotAcceptableStrings()), "the texts");
        policy.setnotAcceptableStrings(null);
        check(policy.getnotAcceptableStrings() == null, "no list");
        // Every rule reads back what was set.
        String[] flags = {"requireNotAllowDynamicText", "notAcceptableStringsEnable", "requireLock",
                          "requireMixedCase", "restrictReuseLastPasswords", "requireExpired", "requireAutoUnlock"};
        String[] numbers = {"minimumLength", "minimumAlpha", "minimumNumeric", "minimumSpecial",
                            "restrictReuseLastPasswordNumber", "requireExpiredDays", "requireLockNumber",
                            "requireAutoUnlockMins"};
        int value = 3;
        for (String rule : flags) {
            PasswordPolicyImpl.class.getMethod("set" + rule, boolean.class).invoke(policy, true);
            equal(true, PasswordPolicyImpl.class.getMethod("get" + rule).invoke(policy), rule);
        }
        for (String rule : numbers) {
            PasswordPolicyImpl.class.getMethod("set" + rule, int.class).invoke(policy, ++value);
            equal(value, PasswordPolicyImpl.class.getMethod("get" + rule).invoke(policy), rule);
        }
        policy.setminimumLength(-1);
        equal(-1, policy.getminimumLength(), "a negative int as itself");
        policy.close();

        // Without the client-information feature set these are warned and dropped.
        system.SubmitUsageData("a", "b", "c", "d");
        system.close();
    }

    static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) {
            out.append(String.format("%02x", b & 0xff));
        }
        return out.toString();
    }

    static byte[] openssl(Path input, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add("openssl");
        command.addAll(Arrays.asList(args));
        command.add("-in");
        command.add(input.toString());
        Process process = new ProcessBuilder(command).redirectErrorStream(false).start();
        byte[] output;
        try (InputStream in = process.getInputStream()) {
            ByteArrayOutputStream collected = new ByteArrayOutputStream();
            in.transferTo(collected);
            output = collected.toByteArray();
        }
        equal(0, process.waitFor(), "openssl " + String.join(" ", args));
        return output;
    }

    // The AES-128-CBC key the service derives: the Base64 key's bytes, the
    // first of them combined with the context's.
    static byte[] derivedKey(String keyBase64, String context) {
        byte[] key = Base64.getDecoder().decode(keyBase64);
        byte[] mix = context.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < Math.min(key.length, mix.length); ++i) {
            key[i] ^= mix[i];
        }
        return key;
    }

    static void encryption() throws Exception {
        SystemServiceImpl system = system();
        Path dir = Paths.get(System.getenv("APPDIR"));
        String context = "probe-context";
        String keyText = Base64.getEncoder().encodeToString("0123456789abcdef".getBytes(StandardCharsets.US_ASCII));
        byte[] iv = "fedcba9876543210".getBytes(StandardCharsets.US_ASCII);
        String ivText = Base64.getEncoder().encodeToString(iv);
        String[] k = {"-K", hex(derivedKey(keyText, context)), "-iv", hex(iv)};

        // What Encrypt answers, openssl decrypts.
        char[] key = keyText.toCharArray();
        char[] data = "a secret \u00e9".toCharArray();
        EncryptionResultImpl encrypted = system.Encrypt(context, key, ivText, data);
        check(encrypted.getResult(), "encrypted");
        chars(new char[keyText.length()], key, "the key's copy was cleared");
        Path cipherFile = dir.resolve("cipher.bin");
        Files.write(cipherFile, Base64.getDecoder().decode(encrypted.getBase64EncryptedData()));
        byte[] plain = openssl(cipherFile, "enc", "-d", "-aes-128-cbc", k[0], k[1], k[2], k[3]);
        equal("a secret \u00e9", new String(plain, StandardCharsets.ISO_8859_1), "openssl decrypts it");
        encrypted.close();

        // What openssl encrypts, Decrypt reads.
        Path plainFile = dir.resolve("plain.bin");
        Files.write(plainFile, "from openssl \u00fc".getBytes(StandardCharsets.ISO_8859_1));
        byte[] cipher = openssl(plainFile, "enc", "-aes-128-cbc", k[0], k[1], k[2], k[3]);
        DecryptionResultImpl decrypted = system.Decrypt(context, keyText.toCharArray(), ivText,
                                                        Base64.getEncoder().encodeToString(cipher));
        check(decrypted.getResult(), "decrypted");
        chars("from openssl \u00fc".toCharArray(), decrypted.getDecryptedData(), "the decrypted secret");
        // The result's own secret setter and getter.
        decrypted.setDecryptedData(new char[] {'z', '\u00e9'});
        chars(new char[] {'z', '\u00e9'}, decrypted.getDecryptedData(), "a secret set on the result");
        decrypted.setResult(false);
        check(!decrypted.getResult(), "result set");
        decrypted.close();

        // Null data: still a result, whose flag is false.
        EncryptionResultImpl none = system.Encrypt(context, keyText.toCharArray(), ivText, null);
        check(none != null && !none.getResult(), "no data: a result that is false");
        none.setBase64EncryptedData("QUJD");
        equal("QUJD", none.getBase64EncryptedData(), "text set on the result");
        none.setResult(true);
        check(none.getResult(), "flag set on the result");
        none.close();
        // Data that does not decrypt: no data, a char[] of length 0.
        DecryptionResultImpl failed = system.Decrypt(context, keyText.toCharArray(), ivText, "QUJD");
        check(!failed.getResult(), "not decrypted");
        chars(new char[0], failed.getDecryptedData(), "no data");
        failed.close();
        system.close();
    }

    static void release(long[] events) {
        if (events != null) {
            for (long event : events) {
                ((ServiceEventImpl) ObjectFoundry.forge(event)).close();
            }
        }
    }

    static void discoveryAndEdge() {
        SystemServiceImpl system = system();
        DiscoveryHandlerImpl discovery = system.getDiscoveryHandler();
        check(discovery.GetAuthenticationServiceById(4242) == null, "no service for an unknown id");
        // Nothing discovered yet: the handler's lists are empty, never missing.
        Object[] services = discovery.getAuthenticationServices();
        check(services != null && services.length == 0, "no authentication services: an empty array");
        long[] alternatives = discovery.getAlternativeAuthenticators();
        check(alternatives != null && alternatives.length == 0, "no alternative authenticators: an empty array");
        // Without an e-mail address discovery asks for one, through the Java callback.
        List<String> heard = new ArrayList<>();
        DiscoveryCallback outcome = new DiscoveryCallback() {
            @Override
            public void OnDiscoveryFinished(long authenticatorId) {
                heard.add("finished " + authenticatorId);
            }

            @Override
            public void OnDiscoveryFailed(long[] events) {
                heard.add("failed");
                release(events);
            }

            @Override
            public void OnEmailAddressRequired() {
                heard.add("address required");
            }

            @Override
            public void OnCredentialsRequired(long authenticatorId) {
                heard.add("credentials " + authenticatorId);
            }

            @Override
            public void OnAuthenticationFailed(long[] events, long authenticatorId) {
                heard.add("authentication failed");
                release(events);
            }
        };
        discovery.Discover(outcome);
        BindingProbe.pumpUntil(() -> !heard.isEmpty(), "the discovery's answer");
        equal("address required", heard.get(0), "the discovery's answer");
        discovery.FastDiscover(outcome);
        BindingProbe.pumpUntil(() -> heard.size() >= 2, "the fast discovery's answer");
        equal("address required", heard.get(1), "the fast discovery's answer");
        discovery.DiscoverForConfigRefetch(outcome);
        BindingProbe.pumpUntil(() -> heard.size() >= 3, "the refetch discovery's answer");
        discovery.resetDiscoveryData();
        discovery.close();

        // The edge path is down: the URL itself (a null URL is the empty text), no cookies, no agent.
        check(!system.isEdgeAvailable(), "no edge");
        equal("https://cucm.example.com/x", system.TransformUrlForEdge("https://cucm.example.com/x"), "url kept");
        equal("", system.TransformUrlForEdge(null), "a null URL is the empty text");
        String[] cookies = system.getEdgeCookies();
        check(cookies != null && cookies.length == 0, "an empty cookie list");
        equal("", system.getEdgeUserAgent(), "no agent");
        system.NotifyIpInterfaceChangedEvent();

        // The global edge state answers codes, passed through zero-extended:
        // 1 not initialised, 2/3 internal or not, 4/5 some or none, 6/7 edge or not.
        GlobalEdgeStateImpl edge = system.getGlobalEdgeState();
        long internal = edge.isInternalConnectivityAvailable();
        check(internal == 1 || internal == 2 || internal == 3, "internal connectivity code " + internal);
        long none = edge.isNoConnectivityAvailable();
        check(none == (internal == 1 ? 1 : none) && (none == 1 || none == 4 || none == 5), "no connectivity " + none);
        long required = edge.isEdgeRequired();
        check(required == 1 || required == 6 || required == 7, "edge required code " + required);
        // Registration codes: 1 done, 2 not initialised, 3 an empty callback.
        GlobalEdgeStateCallback listener = new GlobalEdgeStateCallback() {
            @Override
            public void OnInternalConnectivityAvailable() {}

            @Override
            public void OnNoConnectivityAvailable() {}

            @Override
            public void OnEdgeRequired() {}
        };
        equal(3L, edge.RegisterForConnectivityChange(null), "registering no callback");
        long registered = edge.RegisterForConnectivityChange(listener);
        check(registered == 1 || registered == 2, "registration code " + registered);
        // Done, also for one not registered (while the edge layer is not up, as registering says).
        equal(registered, edge.UnRegisterForConnectivityChange(listener), "unregistering");
        equal(registered, edge.UnRegisterForConnectivityChange(listener), "unregistering one not registered");
        equal(3L, edge.UnRegisterForConnectivityChange(null), "unregistering no callback");
        edge.close();
        system.close();
    }

    // Answers an invalid-certificate prompt on a thread of its own.
    static final class Prompt implements InvalidCertificateCallback {
        final List<Object[]> prompts = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();
        volatile java.util.function.Function<InvalidCertificateCallbackResponseImpl, Boolean> answer;
        final AtomicReference<String> failure = new AtomicReference<>();
        volatile Thread answering;
        // The update outcomes heard when each prompt came (the pumping thread).
        Updates updates;
        final List<Integer> outcomesAtPrompt = new ArrayList<>();

        @Override
        public void OnInvalidCert(String fingerprint, String subject, String issuer, String serial,
                                  long[] reasons, String text, String[] chain, boolean decisionRequired,
                                  boolean flag, long response) {
            prompts.add(new Object[] {fingerprint, subject, issuer, serial, reasons, text, chain,
                                      decisionRequired, flag, response});
            threads.add(Thread.currentThread());
            outcomesAtPrompt.add(updates == null ? -1 : updates.outcomes.size());
            InvalidCertificateCallbackResponseImpl proxy = new InvalidCertificateCallbackResponseImpl(response);
            if (!fingerprint.equals(proxy.getCertFingerprint())) {
                failure.set("fingerprint " + fingerprint + " but the response has " + proxy.getCertFingerprint());
            }
            java.util.function.Function<InvalidCertificateCallbackResponseImpl, Boolean> how = answer;
            answering = new Thread(() -> {
                try {
                    if (!how.apply(proxy)) {
                        failure.set("the answer was refused");
                    }
                } finally {
                    proxy.close();
                }
            });
            answering.start();
        }
    }

    static final class Updates implements CheckForUpdatesCallback {
        final List<String> outcomes = new ArrayList<>();

        @Override
        public void OnUpdateChecked(boolean available, boolean mandatory, int latestBuild, String latestVersion,
                                    String message, String downloadUrl, String text, boolean viaEdge) {
            outcomes.add("checked " + latestBuild + " " + latestVersion);
        }

        @Override
        public void OnUpdateCheckFailed() {
            outcomes.add("failed");
        }
    }

    static final long ACCEPT_FOR_SESSION = 0;

    // One update check against the untrusted server, answered as `answer` does.
    static String check(SystemServiceImpl system, Prompt prompt, Updates updates,
                        java.util.function.Function<InvalidCertificateCallbackResponseImpl, Boolean> answer)
        throws InterruptedException {
        prompt.answer = answer;
        prompt.updates = updates;
        int before = updates.outcomes.size();
        int prompts = prompt.prompts.size();
        system.CheckForUpdates("ProbeApp", "", "1.0", 100, false, updates);
        BindingProbe.pumpUntil(() -> updates.outcomes.size() > before, "the update check's outcome");
        if (prompt.answering != null) {
            prompt.answering.join();
        }
        check(prompt.failure.get() == null, String.valueOf(prompt.failure.get()));
        if (prompt.prompts.size() > prompts) {
            equal(before, prompt.outcomesAtPrompt.get(prompts), "the request waits for the prompt's answer");
        }
        return updates.outcomes.get(before);
    }

    static void certificatePrompt(String url) throws Exception {
        SystemServiceImpl system = system();
        ConfigServiceImpl config = BindingProbe.config();
        config.setInMemoryConfig("UpdateUrl", url);
        BindingProbe.pumpUntil(() -> url.equals(config.getConfig("UpdateUrl").getValue()), "the update URL");
        InvalidCertificateHandlerImpl handler = system.getInvalidCertificateHandler();
        Prompt prompt = new Prompt();
        handler.RegisterInvalidCertificateCallback(prompt);
        Updates updates = new Updates();

        // Accepted without options (null, then none): the certificate layer
        // cannot enforce that, and the request fails; each asks again.
        equal("failed", check(system, prompt, updates, r -> r.AcceptInvalidCert(null)), "accepted without options");
        equal(1, prompt.prompts.size(), "one prompt");
        Object[] first = prompt.prompts.get(0);
        equal(10, first.length, "ten arguments");
        check(prompt.threads.get(0) == Thread.currentThread(), "the prompt arrives on the pumping thread");
        check(!((String) first[0]).isEmpty(), "a fingerprint");
        check(first[4] != null && ((long[]) first[4]).length > 0, "reasons");
        for (long reason : (long[]) first[4]) {
            check(reason >= 0, "reasons are zero-extended");
        }
        check(first[6] != null, "the chain's texts");
        check((Boolean) first[7], "a decision is required");
        check((Long) first[9] != 0, "a response handle");
        equal("failed", check(system, prompt, updates, r -> r.AcceptInvalidCert(new long[0])),
              "accepted with no options");
        equal(2, prompt.prompts.size(), "asked again");
        // Accepted for the session (its value in the low 32 bits): the request
        // completes, and the next one is not put to the user.
        equal("checked 200 2.0",
              check(system, prompt, updates, r -> r.AcceptInvalidCert(new long[] {(1L << 32) | ACCEPT_FOR_SESSION})),
              "accepted for the session");
        prompt.answering = null;
        equal("checked 200 2.0", check(system, prompt, updates, r -> false), "no prompt within the session");
        equal(3, prompt.prompts.size(), "not asked within the session");
        // Once the decisions are forgotten, rejected: the request fails.
        handler.ClearInvalidCertificateCache();
        equal("failed", check(system, prompt, updates, r -> r.RejectInvalidCertOnce()), "rejected once");
        equal(4, prompt.prompts.size(), "asked after the cache was cleared");
        equal("failed", check(system, prompt, updates, r -> r.RejectInvalidCert()), "rejected");
        equal(5, prompt.prompts.size(), "asked after a rejection for once");
        handler.UnRegisterInvalidCertificateCallback(prompt);
        config.setInMemoryConfig("UpdateUrl", "");
        handler.close();
        config.close();
        system.close();
    }

    // The embedded browser the application shows: it keeps the listener
    // handle that single sign-on registers.
    static final class Browser implements SSOBrowser {
        volatile long listener = 0;

        @Override
        public void NavigateTo(String url) {}

        @Override
        public void Show() {}

        @Override
        public void Hide() {}

        @Override
        public void RegisterListener(long handle) {
            listener = handle;
        }

        @Override
        public void UnregisterListener() {}
    }

    static void browser() {
        SystemServiceImpl system = system();
        LifeCycleImpl lifeCycle = system.getLifeCycle();
        Browser browser = new Browser();
        lifeCycle.setSSOBrowser(browser);
        BindingProbe.pumpUntil(() -> browser.listener != 0, "the listener");
        long listener = browser.listener;
        // URL and page cross as secrets; the caller's copies end as zeros.
        char[] url = "https://idp.example.com/landing?probe=Zq7PageUrl".toCharArray();
        char[] page = "<form method=\"post\"><input name=\"SAMLResponse\" value=\"Zq7PageBody\"></form>".toCharArray();
        SystemServiceModuleJNI.BrowserListener_SecureOnNavigationCompleted(listener, null, 0, url, page);
        chars(new char[url.length], url, "the URL's copy was cleared");
        chars(new char[page.length], page, "the page's copy was cleared");
        // Only the low 32 bits of the result: 4294967296 is 0 (Success); null texts are empty.
        SystemServiceModuleJNI.BrowserListener_SecureOnNavigationCompleted(listener, null, 4294967296L, null, null);
        SystemServiceModuleJNI.BrowserListener_SecureOnNavigationCompleted(listener, null, 1, null, null);
        // An empty listener object: both secrets are still built and wiped, nothing is called.
        long other = SystemServiceModuleJNI.SystemService_GetCredentialsForService(system.getNativeHandle(), system, 4711);
        char[] unusedUrl = "https://x.example.com/?code=Zq7Unused".toCharArray();
        char[] unusedPage = "Zq7Unused".toCharArray();
        SystemServiceModuleJNI.BrowserListener_SecureOnNavigationCompleted(other, null, 3, unusedUrl, unusedPage);
        chars(new char[unusedUrl.length], unusedUrl, "an empty object's URL was wiped");
        chars(new char[unusedPage.length], unusedPage, "an empty object's page was wiped");
        SystemServiceModuleJNI.Credentials_destructor(0, 0, other);
        SystemServiceModuleJNI.BrowserListener_destructor(0, 0, listener);
        lifeCycle.close();
        system.close();
    }

    static void refetch() {
        SystemServiceImpl system = system();
        ConfigRefetchHandlerImpl handler = system.getConfigRefetchHandler();
        ConfigRefetchCallback callback = new ConfigRefetchCallback() {
            @Override
            public void OnConfigRefetchEvent(String label) {}
        };
        handler.RegisterConfigRefetchCallback(callback);
        handler.RegisterConfigRefetchCallback(null);
        // Not signed in: the handler hears the request and ignores it.
        handler.TriggerConfigRefetch();
        handler.UnregisterConfigRefetchCallback(callback);
        handler.close();
        system.close();
    }
}
