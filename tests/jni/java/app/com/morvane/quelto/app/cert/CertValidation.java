package com.morvane.quelto.app.cert;

import java.io.ByteArrayInputStream;
import java.io.FileInputStream;
import java.io.InputStream;
import java.security.KeyStore;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import javax.net.ssl.TrustManager;
import javax.net.ssl.TrustManagerFactory;
import javax.net.ssl.X509TrustManager;

// The application's device-trust check for the native certificate verifier:
// the JDK's PKIX trust manager over a trust store made with keytool. Tests
// may make it answer 1 or throw instead, and read what it was given.
public final class CertValidation {
    private static volatile String mode = "pkix";
    private static volatile X509TrustManager trustManager;
    private static volatile byte[][] lastChain;

    private CertValidation() {}

    public static void configure(String trustStorePath, String password, String newMode) throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(trustStorePath)) {
            store.load(in, password.toCharArray());
        }
        TrustManagerFactory factory = TrustManagerFactory.getInstance("PKIX");
        factory.init(store);
        for (TrustManager manager : factory.getTrustManagers()) {
            if (manager instanceof X509TrustManager) {
                trustManager = (X509TrustManager) manager;
            }
        }
        mode = newMode;
    }

    public static int lastChainLength() {
        byte[][] chain = lastChain;
        return chain == null ? -1 : chain.length;
    }

    public static byte[] lastElement(int index) {
        return lastChain[index];
    }

    public static int verifyCertificate(byte[][] chain) {
        lastChain = chain;
        if ("throw".equals(mode)) {
            throw new IllegalStateException("trust check failed");
        }
        if ("one".equals(mode)) {
            return 1;
        }
        try {
            CertificateFactory factory = CertificateFactory.getInstance("X.509");
            X509Certificate[] certificates = new X509Certificate[chain.length];
            for (int i = 0; i < chain.length; ++i) {
                certificates[i] =
                    (X509Certificate) factory.generateCertificate(new ByteArrayInputStream(chain[i]));
            }
            trustManager.checkServerTrusted(certificates, "RSA");
            return 0;
        } catch (Exception e) {
            return 2;
        }
    }
}
