#include "draxelnetutils/cert/PlatformCertVerifier.h"

#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

std::shared_ptr<PlatformCertVerifier> PlatformCertVerifier::createInstance() {
    // The one decision of where device trust comes from: the Java side once
    // the application has initialised the JNI helper, OpenSSL otherwise.
    if (jni::initialisedJavaVM() != nullptr) {
        DLOG_INFO(kLog, "Platform certificate verification through the Java application");
        return std::make_shared<AndroidCertVerifier>();
    }
    DLOG_INFO(kLog, "Platform certificate verification through OpenSSL against "
                        << (OpenSslPlatformCertVerifier::trustedCertificatesFile().empty()
                                ? std::string("the system trust store")
                                : "the CA bundle " + OpenSslPlatformCertVerifier::trustedCertificatesFile()));
    return std::make_shared<OpenSslPlatformCertVerifier>();
}

}  // namespace cert
}  // namespace draxel
