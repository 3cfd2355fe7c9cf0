#pragma once
// Reads the type and size of a leaf certificate's public key and answers
// whether the key is long enough. Built per verification: parse() once, then
// ask (verify() may run concurrently after parse()).

#include <openssl/types.h>

#include <memory>
#include <string>

#include "draxelnetutils/cert/CertResult.h"

namespace draxel {
namespace cert {

class KeyStrengthParser {
public:
    virtual ~KeyStrengthParser() = default;
    virtual CertKeyStrengthResult::Result parse(X509 const* leaf) = 0;
    virtual bool parsed() const = 0;
    // INTERNAL_ERROR before parse(); elliptic-curve keys always pass; other
    // keys fail below `minimumBits`.
    virtual CertKeyStrengthResult::Result verify(int minimumBits) const = 0;
};

class KeyStrengthParserImpl : public KeyStrengthParser {
public:
    CertKeyStrengthResult::Result parse(X509 const* leaf) override;
    bool parsed() const override { return parsed_; }
    CertKeyStrengthResult::Result verify(int minimumBits) const override;

    int keySize() const { return keySize_; }
    // The crypto library's key type number (the key algorithm's object number).
    int publicKeyType() const { return publicKeyType_; }

    // "rsaEncryption", "id-ecPublicKey", ...; "undefined" for other numbers.
    static std::string publicKeyTypeToString(int type);

private:
    bool parsed_ = false;
    int keySize_ = 0;
    int publicKeyType_ = 0;
};

class KeyStrengthParserFactory {
public:
    virtual std::shared_ptr<KeyStrengthParser> buildKeyStrengthParser();
    virtual ~KeyStrengthParserFactory() = default;
};

}  // namespace cert
}  // namespace draxel
