#pragma once
// The device key store behind the encrypted category files and the client
// certificate store: named encryption keys that the platform generates and
// keeps, and named key pairs (private key and certificate).
//
// On the phone this is the platform key store reached through the Java side;
// here the default is FileKeyStore, one file per entry below a directory the
// caller names, mode 0600. A JVM-backed store can be installed in its place
// with installKeyStore().

#include <memory>
#include <string>
#include <vector>

namespace draxelplatform {

class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The raw bytes of the key `name`; false (and `key` emptied) when there is none.
    virtual bool retrieveEncryptKey(const std::string& name, std::vector<unsigned char>& key) = 0;
    // Generates and keeps a key `name` unless one is kept already; the seed is
    // the caller's per-user input. True when a key is kept afterwards.
    virtual bool generateEncryptKey(const std::string& name, const std::vector<unsigned char>& seed) = 0;

    // Client key pairs, by id.
    virtual bool retrieveKey(const std::string& id, std::vector<unsigned char>& privateKey) = 0;
    virtual bool retrieveCert(const std::string& id, std::vector<unsigned char>& certificate) = 0;
    virtual bool storeKeypair(const std::string& id, const std::vector<unsigned char>& privateKey,
                              const std::vector<unsigned char>& certificate) = 0;
    // Removes the key pair or the encryption key kept under `id`; true when
    // nothing is kept under it afterwards.
    virtual bool removeKeypair(const std::string& id) = 0;
    // Removes every kept entry.
    virtual bool removeAll() = 0;
};

// Entries as files below one directory (created with mode 0700 on first
// write): "<name>.key" for encryption keys, "<id>.pkey" and "<id>.cert" for
// key pairs, each mode 0600 and written through a temporary file renamed into
// place. Generated keys are 32 bytes from the kernel's random source. Names
// that could leave the directory ("", ".", "..", or holding "/") are refused.
//
// A key entry that is there but cannot be read as a key (not a regular file,
// unreadable, shorter than kMinKeyLength or longer than kMaxKeyLength bytes)
// is no key: retrieveEncryptKey answers false, and generateEncryptKey renames
// it to "<name>.key.damaged" (or "<name>.key.damaged-N" when that is taken),
// where it stays for inspection, and writes a new key in its place.
class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(std::string directory);

    bool retrieveEncryptKey(const std::string& name, std::vector<unsigned char>& key) override;
    bool generateEncryptKey(const std::string& name, const std::vector<unsigned char>& seed) override;
    bool retrieveKey(const std::string& id, std::vector<unsigned char>& privateKey) override;
    bool retrieveCert(const std::string& id, std::vector<unsigned char>& certificate) override;
    bool storeKeypair(const std::string& id, const std::vector<unsigned char>& privateKey,
                      const std::vector<unsigned char>& certificate) override;
    bool removeKeypair(const std::string& id) override;
    bool removeAll() override;

    const std::string& directory() const { return directory_; }

    static constexpr std::size_t kGeneratedKeyLength = 32;
    // The file cipher needs 32 key bytes; a longer entry is no key of ours.
    static constexpr std::size_t kMinKeyLength = 32;
    static constexpr std::size_t kMaxKeyLength = 4096;

private:
    struct KeyEntry {
        enum class State { Absent, Usable, Damaged };
        State state = State::Absent;
        std::string reason;  // what is wrong with a damaged entry
    };
    // Reads the key entry `fileName` into `bytes` (filled only when usable).
    KeyEntry inspectKeyEntry(const std::string& fileName, std::vector<unsigned char>& bytes) const;
    // Renames the entry to the first free "<fileName>.damaged[-N]" and
    // answers that name in `aside` (empty when the entry had gone already).
    bool moveAside(const std::string& fileName, std::string& aside) const;
    bool readEntry(const std::string& fileName, std::vector<unsigned char>& bytes) const;
    // With `replace` false an entry already there is kept (and the write
    // counts as done): the first of two writers wins.
    bool writeEntry(const std::string& fileName, const std::vector<unsigned char>& bytes, bool replace = true) const;
    bool removeEntry(const std::string& fileName) const;

    std::string directory_;
};

// The process-wide key store, or empty when none was installed.
std::shared_ptr<KeyStore> installedKeyStore();
// Installs `store` (empty uninstalls); answers the previous one.
std::shared_ptr<KeyStore> installKeyStore(std::shared_ptr<KeyStore> store);

}  // namespace draxelplatform
