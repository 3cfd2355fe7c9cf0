package com.morvane.quelto.zarvik.example;

import com.morvane.quelto.zarvik.ServiceFactory;
import com.morvane.quelto.zarvik.impl.ConfigServiceImpl;
import com.morvane.quelto.zarvik.impl.SystemServiceImpl;

// java EmbedHost LIB DOMAIN USER, the password on standard input
public final class EmbedHost {
    public static void main(String[] args) throws java.io.IOException {
        if (args.length != 3) throw new IllegalArgumentException("usage: EmbedHost LIB DOMAIN USER");
        System.load(args[0]);
        ServiceFactory.pumpAllDispatcherTasks();  // the services dispatcher runs on this thread from now on
        SystemServiceImpl system = (SystemServiceImpl) ServiceFactory.getService(1000);
        ConfigServiceImpl config = (ConfigServiceImpl) ServiceFactory.getService(1300);
        EmbedSupport.injectExampleServices(args[0]);  // the password authenticator of examples/services
        config.setInMemoryConfig("servicesDomain", args[1]);
        system.SecureUpdateCredentials(args[2], EmbedSupport.readPassword(System.in), 1000, false);
        EmbedSupport.SignInOutcome outcome = new EmbedSupport.SignInOutcome();  // a LifeCycleCallback
        system.getLifeCycle().Start(outcome);
        while (outcome.text == null) {
            ServiceFactory.waitForDispatcherTask(100);
            ServiceFactory.pumpAllDispatcherTasks();
        }
        System.out.println(outcome.text);
        System.exit("signed in".equals(outcome.text) ? 0 : 1);
    }
}
