#pragma once
// The Java side of the device key store: the application's class
// "com/morvane/quelto/zarvik/NativePrivateKeyManagement", whose static methods
// keep the category keys, client certificates and private keys, and which
// hands this library the Java VM and itself through its native init().
//
// Its methods, as the bridge calls them (all static):
//   byte[]  retrieveEncryptKey(String name)                the key, or null
//   boolean generateEncryptKey(String name, byte[] seed)   generates a random key
//                                                          unless one is kept
//   byte[]  retrieveKey(String id) / retrieveCert(String id)
//   boolean storeKeypair(String id, byte[] key, byte[] cert)
//   boolean removeKeypair(String id)
//   boolean removeAll()
// Every byte array that crosses is overwritten with zeros once the call is
// done, on both sides: the Java methods copy what they keep and answer copies.

#include <jni.h>

namespace draxel {
namespace storage {

// Where the device key store's entries live in this process.
enum class KeyStoreSource {
    JavaKeyManagement,  // the Java class above
    PlatformKeyStore,   // draxelplatform::KeyStore (installed, or files in "Security")
};

// Decided at the first call and logged; every later call answers the same.
// JavaKeyManagement when the Java side has called init() (the Java VM and the
// class are kept) by then. Any thread.
KeyStoreSource keyStoreSource();

// True once init() has kept both the Java VM and the class. Any thread.
bool javaKeyManagementInitialised();

}  // namespace storage
}  // namespace draxel

extern "C" {
// NativePrivateKeyManagement.init(): keeps the Java VM and a global reference
// to the class (the class argument is not used; the class is looked up by
// name). A later call keeps the first values. Called on a Java thread.
__attribute__((visibility("default"))) void JNICALL
Java_com_morvane_quelto_zarvik_NativePrivateKeyManagement_init(JNIEnv* env, jclass ignored);
}
