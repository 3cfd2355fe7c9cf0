package com.morvane.quelto.zarvik.example;

import com.morvane.quelto.zarvik.InvalidCertificateCallback;
import com.morvane.quelto.zarvik.LifeCycleCallback;
import com.morvane.quelto.zarvik.LifeCycleObserver;
import com.morvane.quelto.zarvik.ObjectFoundry;
import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.StartupHandlerCallback;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.ConfigValueImpl;
import com.morvane.quelto.zarvik.impl.InvalidCertificateCallbackResponseImpl;
import com.morvane.quelto.zarvik.impl.InvalidCertificateHandlerImpl;
import com.morvane.quelto.zarvik.impl.LifeCycleImpl;
import com.morvane.quelto.zarvik.impl.ServiceEventImpl;
import com.morvane.quelto.zarvik.impl.StartupHandlerImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceImpl;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;

// The password sign-in of the C++ example host (examples/host), from Java
// through the generated binding: the loopback enterprise's launcher
// (tests/support) as a child, the system service started, the user's
// e-mail address and password given, the life cycle's steps printed as they
// happen with their elapsed time, the outcome with its service events, the
// configuration values with the store that answered, the server health and
// a table. The same exit statuses: 0 signed in, 1 failed, 2 bad arguments.
//
//   zarvik_java_host --launcher PATH [--untrusted-certificate]
//
// --untrusted-certificate signs in at the domain whose locator shows a
// certificate of an authority nobody trusts: the library's certificate
// prompt reaches this host through the binding (InvalidCertificateCallback),
// which prints it and answers it as a user would, accepting the certificate
// for this session only; the sign-in then goes on.
//
// The host runs itself again inside a mount namespace of its own
// (unshare(1): as root, else through a user namespace), where the launcher
// binds the enterprise's resolver and hosts files over the system's. The
// password never becomes a String: it is read as bytes into a char[],
// crosses to the library as char[] and shows only as its length.
public final class JavaSignInExample {
    static final int SUCCEEDED = 0;
    static final int FAILED = 1;
    static final int USAGE = 2;

    static final int SYSTEM_SERVICE = 1000;
    static final int CONFIG_SERVICE = 1300;
    static final long PASSWORD_AUTHENTICATOR = 1000;

    static final String[] STATES = {"SIGNEDOUT", "SIGNINGOUT", "SIGNEDIN", "SIGNINGIN", "DISCOVERING",
                                    "BROWSER_DISPLAYED", "RESETTING"};

    static final String DEFAULTS = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n"
        + "  <userConfig name=\"ProductMode\" value=\"Full_Mode\"/>\n</Quelto>\n";
    static final String AUTHENTICATOR_MAP = "<?xml version=\"1.0\"?>\n<authenticators>\n"
        + "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
        + "  <authenticator networkservice=\"CORVIX_LEGACY_TARNIC\" id=\"1000\"/>\n</authenticators>\n";
    static final String STARTUP_CONFIG = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>\n"
        + "  <selectableAuthenticators><authenticator>1000</authenticator></selectableAuthenticators>\n"
        + "  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
        + "  <mode name=\"full_mode\">\n"
        + "    <loginFeatureSets><featureSet>1300</featureSet></loginFeatureSets>\n"
        + "    <primaryConfigStores><store>Kelvo90ConfigStore</store></primaryConfigStores>\n"
        + "  </mode>\n</StartupHandlerConfig>\n";
    static final String SERVICES_NAME = "ZarvikExampleServices";
    static final String SERVICES_MANIFEST = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<library>\n"
        + "  <name>ZarvikExampleServices</name>\n  <path>ZarvikExampleServices</path>\n"
        + "  <services><service name=\"DraxelUnified::TelemetryService\" id=\"9117\"/></services>\n"
        + "  <authenticators><authenticator id=\"1000\" name=\"KELVO90\"/></authenticators>\n</library>\n";

    private final long start = System.nanoTime();
    private final String launcherPath;
    private final boolean untrusted;
    private final String libraryPath = System.getProperty("zarvik.library", "libZarvik.so");
    private Process launcher;
    private OutputStream launcherIn;
    private final BlockingQueue<String> launcherLines = new LinkedBlockingQueue<>();
    private final Map<String, String> settings = new TreeMap<>();
    private char[] password = new char[0];
    private String appDir;
    private String manifest;
    private ConfigServiceImpl config;
    private SystemServiceImpl system;
    private LifeCycleImpl lifeCycle;
    private final List<String> shownKeys = new ArrayList<>();
    private final List<String[]> rows = new ArrayList<>();

    JavaSignInExample(String launcherPath, boolean untrusted) {
        this.launcherPath = launcherPath;
        this.untrusted = untrusted;
    }

    public static void main(String[] args) {
        String launcherPath = null;
        boolean untrusted = false;
        for (int i = 0; i < args.length; ++i) {
            if (args[i].equals("--launcher") && i + 1 < args.length) {
                launcherPath = args[++i];
            } else if (args[i].equals("--untrusted-certificate")) {
                untrusted = true;
            } else {
                System.err.println("zarvik_java_host: unknown argument \"" + args[i] + "\"");
                launcherPath = null;
                break;
            }
        }
        if (launcherPath == null) {
            System.err.println("usage: zarvik_java_host --launcher PATH [--untrusted-certificate]");
            System.exit(USAGE);
        }
        int status;
        try {
            status = System.getProperty("zarvik.namespace") == null ? inOwnNamespace(args)
                                                                     : new JavaSignInExample(launcherPath, untrusted).run();
        } catch (Throwable t) {
            System.out.println("zarvik_java_host: " + t);
            status = FAILED;
        }
        System.out.flush();
        System.exit(status);
    }

    // Runs this host again, the same JVM options, inside a mount namespace of
    // its own (as root directly, else in a user namespace mapping the user
    // to root); answers its exit status.
    static int inOwnNamespace(String[] args) throws IOException, InterruptedException {
        boolean root = false;
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("Uid:")) {
                root = line.split("\\s+")[2].equals("0");
            }
        }
        List<String> command = new ArrayList<>(List.of("unshare"));
        if (!root) {
            command.addAll(List.of("--user", "--map-root-user"));
        }
        command.addAll(List.of("--mount", "--propagation", "private", "--"));
        command.add(ProcessHandle.current().info().command().orElse(
            Paths.get(System.getProperty("java.home"), "bin", "java").toString()));
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.add("-Dzarvik.namespace=" + (root ? "own" : "user"));
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), JavaSignInExample.class.getName()));
        command.addAll(Arrays.asList(args));
        return new ProcessBuilder(command).inheritIO().start().waitFor();
    }

    // ------------------------------------------------------------ output

    double elapsed() {
        return (System.nanoTime() - start) / 1e9;
    }

    void step(String text) {
        System.out.printf("[%7.3f s] %s%n", elapsed(), text);
        System.out.flush();
    }

    void detail(String text) {
        System.out.println("            " + text);
        System.out.flush();
    }

    static String seconds(double value) {
        return String.format("%.3f s", value);
    }

    // ------------------------------------------------------------ run

    int run() throws Exception {
        System.out.println("zarvik_java_host: sign-in example (Java, through the binding)"
                           + (untrusted ? ", --untrusted-certificate" : ""));
        try {
            String why = prepare();
            if (why != null) {
                step("cannot start: " + why);
                return FAILED;
            }
            if (!loadLibrary() || !startSystem()) {
                return FAILED;
            }
            showConfiguration();
            if (!loadServiceLibrary()) {
                return FAILED;
            }
            int status = signIn();
            printServers("server health, as the enterprise's servers saw it:");
            checkDisk();
            printTable();
            return status;
        } finally {
            Arrays.fill(password, '\0');
            stopLauncher();
        }
    }

    String prepare() throws IOException, InterruptedException {
        appDir = System.getenv("APPDIR");
        if (appDir == null) {
            appDir = Files.createTempDirectory("zarvik-example-").toString();
            setEnvironment("APPDIR", appDir);
        }
        Files.createDirectories(Paths.get(appDir));
        if (System.getenv("QUELTO_INSTALL_DIR") == null) {
            // The installation (and resources) directory is this value cut at its last "/".
            Path resources = Paths.get(appDir, "resources");
            Path services = resources.resolve("services").resolve(SERVICES_NAME);
            Files.createDirectories(services);
            copyTree(Paths.get(System.getProperty("zarvik.resources", "resources"), "services"),
                     resources.resolve("services"));
            Files.writeString(resources.resolve("AuthenticatorMap.xml"), AUTHENTICATOR_MAP);
            Files.writeString(resources.resolve("quelto-config-defaults.xml"), DEFAULTS);
            Files.writeString(resources.resolve("StartupHandlerConfig.xml"), STARTUP_CONFIG);
            manifest = services.resolve(SERVICES_NAME + ".xml").toString();
            Files.writeString(Paths.get(manifest), SERVICES_MANIFEST);
            setEnvironment("QUELTO_INSTALL_DIR", resources.resolve("install").toString());
        }
        String log = System.getenv("ZARVIK_LOG_FILE");
        if (log == null) {
            log = appDir + "/zarvik.log";
            setEnvironment("ZARVIK_LOG_FILE", log);
        }
        step("APPDIR " + appDir + ", library log " + log);
        step("the host runs in "
             + ("own".equals(System.getProperty("zarvik.namespace")) ? "a mount namespace of its own"
                                                                     : "a user and mount namespace of its own")
             + " (the enterprise's DNS and names are visible only there)");

        String dir = appDir + "/enterprise";
        step("loopback enterprise: starting " + launcherPath);
        double since = elapsed();
        launcher = new ProcessBuilder(launcherPath, "--dir", dir, "--bind-system-files")
                       .redirectError(ProcessBuilder.Redirect.INHERIT)
                       .start();
        launcherIn = launcher.getOutputStream();
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                     new InputStreamReader(launcher.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line = in.readLine(); line != null; line = in.readLine()) {
                    launcherLines.add(line);
                }
            } catch (IOException e) {
                // the launcher has gone: no more lines
            }
        }, "launcher output");
        reader.setDaemon(true);
        reader.start();
        String line = launcherLines.poll(90, TimeUnit.SECONDS);
        if (line == null) {
            return "the loopback enterprise did not start";
        }
        if (!line.startsWith("READY ")) {
            return "the loopback enterprise: " + line;
        }
        String settingsPath = line.substring(6);
        step("loopback enterprise: ready (" + seconds(elapsed() - since) + ")");
        detail("settings: " + settingsPath);
        readSettings(settingsPath);
        // The example's service library reads its account from here.
        setEnvironment("ZARVIK_EXAMPLE_SETTINGS", settingsPath);
        if (setting("email").isEmpty() || setting("username").isEmpty() || password.length == 0) {
            return settingsPath + " names no email, username or password";
        }
        if (!setting("ca_bundle").isEmpty()) {
            // OpenSSL's default trust source, which the library's verifier uses.
            setEnvironment("SSL_CERT_FILE", setting("ca_bundle"));
            detail("trusted roots: " + setting("ca_bundle"));
        }
        if (!setting("dns").isEmpty()) {
            detail("DNS server: " + setting("dns"));
        }
        printAccounts();
        printServers("servers of the enterprise:");
        return null;
    }

    static void setEnvironment(String name, String value) {
        if (!loadedPlatform) {
            System.load(System.getProperty("zarvik.platform", "libZarvikExamplePlatform.so"));
            loadedPlatform = true;
        }
        String why = Platform.setEnvironment(name, value);
        if (why != null) {
            throw new IllegalStateException(why);
        }
    }

    private static boolean loadedPlatform;

    static void copyTree(Path from, Path to) throws IOException {
        try (Stream<Path> paths = Files.walk(from)) {
            for (Path source : (Iterable<Path>) paths::iterator) {
                Path target = to.resolve(from.relativize(source).toString());
                if (Files.isDirectory(source)) {
                    Files.createDirectories(target);
                } else {
                    Files.copy(source, target, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
                }
            }
        }
    }

    // "key=value" lines; the password's value goes to a char[] straight from
    // the bytes, never through a String.
    void readSettings(String path) throws IOException {
        byte[] bytes = Files.readAllBytes(Paths.get(path));
        try {
            int lineStart = 0;
            while (lineStart < bytes.length) {
                int end = lineStart;
                while (end < bytes.length && bytes[end] != '\n') {
                    ++end;
                }
                int equals = lineStart;
                while (equals < end && bytes[equals] != '=') {
                    ++equals;
                }
                if (end > lineStart && bytes[lineStart] != '#' && equals < end && equals > lineStart) {
                    String key = new String(bytes, lineStart, equals - lineStart, StandardCharsets.UTF_8);
                    if (key.equals("password")) {
                        password = decode(bytes, equals + 1, end - equals - 1);
                    } else {
                        settings.put(key, new String(bytes, equals + 1, end - equals - 1, StandardCharsets.UTF_8));
                    }
                }
                lineStart = end + 1;
            }
        } finally {
            Arrays.fill(bytes, (byte) 0);
        }
    }

    static char[] decode(byte[] bytes, int offset, int length) throws CharacterCodingException {
        CharBuffer chars = StandardCharsets.UTF_8.newDecoder().decode(ByteBuffer.wrap(bytes, offset, length));
        char[] out = new char[chars.remaining()];
        chars.get(out);
        if (chars.hasArray()) {
            Arrays.fill(chars.array(), '\0');
        }
        return out;
    }

    String setting(String key) {
        return settings.getOrDefault(key, "");
    }

    // The accounts file's lines, copied byte for byte (they hold this run's
    // test passwords, which never become Strings).
    void printAccounts() throws IOException {
        String path = setting("accounts");
        if (path.isEmpty()) {
            return;
        }
        detail("accounts the enterprise accepts (" + path + "; loopback test data, made for this run):");
        byte[] bytes = Files.readAllBytes(Paths.get(path));
        byte[] indent = "              ".getBytes(StandardCharsets.US_ASCII);
        int lineStart = 0;
        while (lineStart < bytes.length) {
            int end = lineStart;
            while (end < bytes.length && bytes[end] != '\n') {
                ++end;
            }
            if (end > lineStart && bytes[lineStart] != '#') {
                System.out.write(indent, 0, indent.length);
                System.out.write(bytes, lineStart, end - lineStart);
                System.out.write('\n');
            }
            lineStart = end + 1;
        }
        Arrays.fill(bytes, (byte) 0);
        System.out.flush();
    }

    // Sends a command to the launcher; its reply lines up to "OK ..." (null
    // when it answered "ERROR ..." or not at all).
    List<String> command(String text) throws IOException, InterruptedException {
        launcherIn.write((text + "\n").getBytes(StandardCharsets.UTF_8));
        launcherIn.flush();
        List<String> lines = new ArrayList<>();
        for (String line = launcherLines.poll(60, TimeUnit.SECONDS); line != null;
             line = launcherLines.poll(60, TimeUnit.SECONDS)) {
            if (line.startsWith("OK")) {
                return lines;
            }
            if (line.startsWith("ERROR")) {
                return null;
            }
            lines.add(line);
        }
        return null;
    }

    void printServers(String heading) throws IOException, InterruptedException {
        List<String> lines = command("servers");
        if (lines == null) {
            return;
        }
        detail(heading);
        for (String line : lines) {
            detail("  " + (line.startsWith("SERVER ") ? line.substring(7) : line).replace('|', '\t'));
        }
    }

    void stopLauncher() throws InterruptedException {
        if (launcher == null) {
            return;
        }
        try {
            launcherIn.close();  // end of input: the launcher stops everything
        } catch (IOException e) {
            // already closed
        }
        if (!launcher.waitFor(10, TimeUnit.SECONDS)) {
            launcher.destroy();
            launcher.waitFor();
        }
        launcher = null;
    }

    // ------------------------------------------------------------ library

    boolean pumpUntil(BooleanSupplier done, long limitSeconds) {
        long deadline = System.nanoTime() + limitSeconds * 1_000_000_000L;
        // The answer is the look that ended the wait: looking once more
        // could see a step that began after it (a new write in flight).
        boolean finished = done.getAsBoolean();
        while (!finished && System.nanoTime() < deadline) {
            ServiceFactory.waitForDispatcherTask(100);
            ServiceFactory.pumpAllDispatcherTasks();
            finished = done.getAsBoolean();
        }
        return finished;
    }

    boolean loadLibrary() {
        System.load(libraryPath);
        ServiceFactory.pumpAllDispatcherTasks();
        step("library loaded (" + libraryPath + "), factory created, dispatcher on this thread");
        Object configService = ServiceFactory.getService(CONFIG_SERVICE);
        Object systemService = ServiceFactory.getService(SYSTEM_SERVICE);
        ServiceFactory.pumpAllDispatcherTasks();
        if (!(configService instanceof ConfigServiceImpl) || !(systemService instanceof SystemServiceImpl)) {
            step("the library has no configuration or system service");
            return false;
        }
        config = (ConfigServiceImpl) configService;
        system = (SystemServiceImpl) systemService;
        return true;
    }

    static final class StartupAnswer implements StartupHandlerCallback {
        String answer;

        @Override
        public void OnSystemStarted() {
            answer = "started";
        }

        @Override
        public void OnSystemStopped() {
            answer = "stopped";
        }

        @Override
        public void OnSystemLoggedIn() {
            answer = "logged in";
        }

        @Override
        public void OnSystemLoggedOut() {
            answer = "logged out";
        }

        @Override
        public void OnSystemStartFailed(long[] events) {
            answer = "start failed";
            closeAll(events);
        }

        @Override
        public void OnSystemLoginFailed(long[] events) {
            answer = "login failed";
            closeAll(events);
        }
    }

    static void closeAll(long[] events) {
        for (long event : events == null ? new long[0] : events) {
            if (event != 0) {
                ((ServiceEventImpl) ObjectFoundry.forge(event)).close();
            }
        }
    }

    boolean startSystem() {
        StartupHandlerImpl handler = system.getStartupHandler();
        if (handler == null) {
            step("the system service has no start-up handler");
            return false;
        }
        StartupAnswer answer = new StartupAnswer();
        handler.Start(answer);
        pumpUntil(() -> answer.answer != null, 30);
        step("system service: " + (answer.answer == null ? "no answer" : answer.answer));
        handler.close();
        return "started".equals(answer.answer);
    }

    void showConfiguration() {
        for (Map.Entry<String, String> entry : settings.entrySet()) {
            if (entry.getKey().startsWith("config.")) {
                String key = entry.getKey().substring(7);
                config.setInMemoryConfig(key, entry.getValue());
                shownKeys.add(key);
            }
        }
        ServiceFactory.pumpAllDispatcherTasks();
        step("configuration: the enterprise's settings set in memory");
        printKeys();
    }

    void printKeys() {
        for (String key : shownKeys) {
            ConfigValueImpl value = config.getConfig(key);
            String store = value.getisDefined() ? value.getValueStoreName() : "no store";
            detail(key + " = \"" + value.getValue() + "\" (from " + store + ")");
            value.close();
        }
    }

    static String elementText(String path, String element) throws IOException {
        String text = Files.readString(Paths.get(path));
        int begin = text.indexOf("<" + element + ">");
        int end = text.indexOf("</" + element + ">");
        return begin < 0 || end < begin ? "" : text.substring(begin + element.length() + 2, end);
    }

    // Loads the example's service library named by its manifest and calls its
    // entry with the factory, as a deployment's platform does.
    boolean loadServiceLibrary() throws IOException {
        if (manifest == null) {
            step("service library: no manifest (QUELTO_INSTALL_DIR was given)");
            return false;
        }
        String name = elementText(manifest, "name");
        String stem = elementText(manifest, "path");
        Path services = Paths.get(System.getProperty("zarvik.services", "libZarvikExampleServices.so"));
        String file = services.resolveSibling("lib" + stem + ".so").toString();
        String why = Platform.injectServices(libraryPath, file, "Inject" + name);
        if (why != null) {
            step("service library: " + why);
            return false;
        }
        ServiceFactory.pumpAllDispatcherTasks();
        step("service library " + name + " loaded from its manifest (" + manifest
             + "): password authenticator 1000, telemetry service 9117");
        return true;
    }

    // The one outcome of a sign-in attempt, and what the same callback hears
    // at the sign-out.
    static final class Outcome implements LifeCycleCallback {
        String what;
        String after;
        final List<String> events = new ArrayList<>();

        @Override
        public void OnSignedIn() {
            set("signed in", null);
        }

        @Override
        public void OnSSOBrowserRequired() {
            set("single sign-on browser required", null);
        }

        @Override
        public void OnUserProfileEmailAddressRequired(long[] list) {
            set("e-mail address required", list);
        }

        @Override
        public void OnCredentialsRequired(long authenticatorId, long[] list) {
            set("credentials required (authenticator " + authenticatorId + ")", list);
        }

        @Override
        public void OnSignInRequired(long[] list) {
            set("sign-in required", list);
        }

        private void set(String text, long[] list) {
            if (what != null) {
                after = text;
                closeAll(list);
                return;
            }
            what = text;
            for (long handle : list == null ? new long[0] : list) {
                if (handle == 0) {
                    continue;
                }
                ServiceEventImpl event = (ServiceEventImpl) ObjectFoundry.forge(handle);
                events.add("event " + event.getCode() + " (service " + event.getServiceId() + ", severity "
                           + event.getSeverity() + "): " + event.getEventDescription());
                event.close();
            }
        }
    }

    // Prints each change of the life cycle's state as it happens.
    final class StateObserver implements LifeCycleObserver {
        @Override
        public void OnStateChanged() {
            long state = lifeCycle.getState();
            long authenticator = lifeCycle.getLoginAuthenticator();
            step("life cycle: " + (state >= 0 && state < STATES.length ? STATES[(int) state] : "state " + state)
                 + (authenticator != 0 ? " (login authenticator " + authenticator + ")" : ""));
        }
    }

    int signIn() {
        lifeCycle = system.getLifeCycle();
        if (lifeCycle == null) {
            step("the system service has no life cycle");
            return FAILED;
        }
        StateObserver observer = new StateObserver();
        lifeCycle.addObserver(observer);
        int status;
        if (untrusted) {
            status = signInPastTheCertificatePrompt();
        } else {
            status = signInOnce("password", setting("email")) ? SUCCEEDED : FAILED;
        }
        lifeCycle.removeObserver(observer);
        return status;
    }

    // The reasons' names (InvalidCertReason), by value.
    static final String[] REASONS = {"INVALID_REVOKED", "INTERNAL_ERROR", "BASIC_CONSTRAINTS",
                                     "NO_REVOCATION_CHECK", "REVOCATION_OFFLINE", "UNTRUSTED_ROOT",
                                     "INVALID_SIGNATURE", "INVALID_CHAIN", "CN_NO_MATCH", "WRONG_USAGE", "EXPIRED",
                                     "INVALID_NAME", "INVALID_POLICY", "FAILED_TO_VERIFY_XMPP_SUBJECT_ALT_NAME",
                                     "REVOCATION_STATUS_UNKNOWN", "INVALID_EXTENSION", "CTL_IS_NOT_VALID",
                                     "INVALID_NAME_CONSTRAINT", "POLICY_NO_ISSUANCE", "EXPLICIT_DISTRUST"};
    // The session option of AcceptInvalidCert: the acceptance lasts for this
    // run of the application only.
    static final long ACCEPT_FOR_THIS_SESSION = 0;

    // Shows each certificate prompt and answers it, on a thread of its own
    // (the request waits for the answer), accepting for this session.
    final class CertificatePrompt implements InvalidCertificateCallback {
        volatile int prompts;
        volatile int accepted;
        private final List<Thread> answering = new ArrayList<>();

        @Override
        public void OnInvalidCert(String fingerprint, String identifierToDisplay, String commonName,
                                  String referenceIdentifier, long[] reasons, String leafCertificate,
                                  String[] chain, boolean decisionRequired, boolean decisionCanBeKept,
                                  long response) {
            ++prompts;
            List<String> names = new ArrayList<>();
            for (long reason : reasons == null ? new long[0] : reasons) {
                names.add(reason >= 0 && reason < REASONS.length ? REASONS[(int) reason] : "reason " + reason);
            }
            step("certificate prompt: the server " + identifierToDisplay
                 + " shows a certificate that is not trusted; answered: accept for this session");
            detail("common name \"" + commonName + "\", expected name \"" + referenceIdentifier + "\"");
            detail("fingerprint " + fingerprint);
            detail("reasons " + names + ", " + (chain == null ? 0 : chain.length) + " certificates in the chain, "
                   + (decisionRequired ? "a decision is required" : "no decision required")
                   + (decisionCanBeKept ? ", the decision can be kept" : ""));
            InvalidCertificateCallbackResponseImpl answer = new InvalidCertificateCallbackResponseImpl(response);
            Thread thread = new Thread(() -> {
                try {
                    if (answer.AcceptInvalidCert(new long[] {ACCEPT_FOR_THIS_SESSION})) {
                        ++accepted;
                    }
                } finally {
                    answer.close();
                }
            }, "certificate answer");
            answering.add(thread);
            thread.start();
        }

        void join() throws InterruptedException {
            for (Thread thread : answering) {
                thread.join();
            }
        }
    }

    int signInPastTheCertificatePrompt() {
        String email = setting("email.untrusted");
        if (email.isEmpty()) {
            step("--untrusted-certificate: the settings name no address for it (email.untrusted)");
            return FAILED;
        }
        InvalidCertificateHandlerImpl handler = system.getInvalidCertificateHandler();
        CertificatePrompt prompt = new CertificatePrompt();
        handler.RegisterInvalidCertificateCallback(prompt);
        boolean signedIn;
        try {
            signedIn = signInOnce("untrusted-certificate", email);
            prompt.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            signedIn = false;
        } finally {
            handler.UnRegisterInvalidCertificateCallback(prompt);
            handler.close();
        }
        step("certificate prompt: shown " + prompt.prompts + " time(s), accepted for this session "
             + prompt.accepted + " time(s)");
        return signedIn && prompt.prompts > 0 && prompt.accepted == prompt.prompts ? SUCCEEDED : FAILED;
    }

    // One sign-in and, when it worked, the configuration and the sign-out.
    boolean signInOnce(String how, String email) {
        // The user's e-mail address gives the domain discovery looks in; the
        // password goes to the credentials of the authenticator that signs
        // the user in (1000). The native clears the copy it is given.
        String domain = email.substring(email.lastIndexOf('@') + 1);
        String username = setting("username");
        config.setInMemoryConfig("servicesDomain", domain);
        system.SecureUpdateCredentials(username, Arrays.copyOf(password, password.length), PASSWORD_AUTHENTICATOR,
                                       false);
        ServiceFactory.pumpAllDispatcherTasks();
        step(how + " sign-in: e-mail address " + email + " given (domain " + domain + "), password of " + username
             + " given (" + password.length + " characters)");

        double began = elapsed();
        Outcome outcome = new Outcome();
        lifeCycle.Start(outcome);
        step(how + " sign-in: Start");
        pumpUntil(() -> outcome.what != null, 90);
        double took = elapsed() - began;
        boolean signedIn = "signed in".equals(outcome.what);
        String what = outcome.what == null ? "no outcome" : outcome.what;
        step(how + " sign-in: " + what + " after " + seconds(took));
        if (!outcome.events.isEmpty()) {
            detail("events of the outcome (what the user sees):");
            for (String event : outcome.events) {
                detail("  " + event);
            }
        }
        rows.add(new String[] {how, email, what, String.format("%7.3f s", took)});
        if (signedIn) {
            shownKeys.clear();
            shownKeys.addAll(List.of("servicesDomain", "VoicemailPrimaryServer", "TFTPPrimaryServer",
                                     "presenceServerUrl", "last_primary_auth"));
            detail("configuration after sign-in:");
            printKeys();
            lifeCycle.Stop();
            pumpUntil(() -> outcome.after != null, 30);
            step("sign-out: " + (outcome.after == null ? "no answer" : outcome.after));
        }
        return signedIn;
    }

    // ------------------------------------------------------------ the end

    // Files a writer left half-written (temporary names of the library's
    // atomic writer); a write still in flight gets its time.
    void checkDisk() throws IOException {
        List<String> leftovers = new ArrayList<>();
        BooleanSupplier clean = () -> {
            leftovers.clear();
            try (Stream<Path> paths = Files.walk(Paths.get(appDir))) {
                paths.filter(p -> {
                    String name = p.getFileName().toString();
                    return name.contains(".tmp.") || name.contains(".part-");
                }).forEach(p -> leftovers.add(p.toString()));
            } catch (IOException | java.io.UncheckedIOException e) {
                // a file went while walking: look again
                leftovers.add("(changing)");
            }
            return leftovers.isEmpty();
        };
        pumpUntil(clean, 10);
        if (leftovers.isEmpty()) {
            step("disk: nothing half-written below APPDIR");
            return;
        }
        step("disk: " + leftovers.size() + " half-written files below APPDIR:");
        for (String path : leftovers) {
            detail("  " + path);
        }
    }

    void printTable() {
        System.out.printf("%n%-20s %-34s %-44s %s%n", "sign-in", "user", "outcome", "time");
        for (String[] row : rows) {
            System.out.printf("%-20s %-34s %-44s %s%n", row[0], row[1], row[2], row[3]);
        }
        System.out.flush();
    }
}
