import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;

// Loads the application classes through their own class loader, so that
// FindClass on a native thread (which only sees the system class path)
// cannot find them and the native side has to ask that loader.
public final class ZarvikTestLauncher {
    private static URLClassLoader loader;

    private ZarvikTestLauncher() {}

    public static Class<?> loadHelper(String appClassDir) throws Exception {
        if (loader == null) {
            URL url = new File(appClassDir).toURI().toURL();
            loader = new URLClassLoader(new URL[] {url}, ClassLoader.getSystemClassLoader());
        }
        return Class.forName("com.morvane.quelto.zarvik.ZarvikJniHelper", true, loader);
    }

    public static Class<?> loadAppClass(String appClassDir, String name) throws Exception {
        loadHelper(appClassDir);
        return Class.forName(name, true, loader);
    }

    public static Class<?> loadInterfaceInfo() throws Exception {
        return Class.forName("com.morvane.quelto.zarvik.ZarvikNetworkInterfaceInfo", true, loader);
    }
}
