/*
 * Downloads a client configuration file over HTTP or HTTPS and hands its parsed contents to the
 * configuration service as a new store. The server names and file name are read at construction;
 * commenceDownload() turns them into a queue, and each attempt takes one server off the front,
 * asks it for its version and builds the URL from that. The completion callback either starts the
 * next attempt after a failed download or parses the body and adds the store. Attempts follow one
 * another through that callback rather than a loop, so the queue, current URL, version and
 * blacklist they share are guarded by mutex_.
 */
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"

#include <limits>
#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "httpdownloader/HttpDownloader.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "servicesframework/UnifiedFactory.h"
#include "yelt/YeltVersionQuery.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("TftpConfigDownloader");

const char* const kDiagnosticsName = "Quelto configuration file";

void record(DraxelDiagnostics::RecordType type, const std::string& value, unsigned int flags) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_KELVO_CONFIGURATION,
                                                     kDiagnosticsName, value, flags, "");
}

// The fallback serves a missing configuration or a key that getConfig() does not find. A key found
// with an empty value yields that empty value, not the fallback.
std::wstring configValue(ConfigFeatureSet* configuration, const wchar_t* key, const wchar_t* fallback) {
    std::wstring value;
    if (!configuration || !configuration->getConfig(key, value, false)) return fallback;
    return value;
}

}  // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new. Shared
// ownership is required because an attempt calls shared_from_this().
std::shared_ptr<TftpConfigDownloader> TftpConfigDownloader::create(std::shared_ptr<UnifiedFactory> factory,
                                                                   unsigned int majorVersion) {
    return std::shared_ptr<TftpConfigDownloader>(new TftpConfigDownloader(std::move(factory), majorVersion));
}

// configuration_ is initialised from the member factory_, as the parameter has already been moved
// from; this relies on factory_ being declared first in the class. Settings are read once here, so
// later configuration changes do not reach this object. No download starts until
// commenceDownload().
TftpConfigDownloader::TftpConfigDownloader(std::shared_ptr<UnifiedFactory> factory, unsigned int majorVersion)
    : factory_(std::move(factory)),
      configuration_(factory_ ? factory_->getFeatureSet<ConfigFeatureSet>() : nullptr),
      downloader_(std::make_shared<HttpDownloader::HttpDownloader>()),
      majorVersion_(majorVersion) {
    DLOG_DEBUG(kLog, "Initializing the TftpConfigDownloader and attempting a download of the TFTP config file");
    primaryServer_ = configValue(configuration_.get(), L"TFTPPrimaryServer", L"");
    backupServer1_ = configValue(configuration_.get(), L"TFTPBackupServer1", L"");
    backupServer2_ = configValue(configuration_.get(), L"TFTPBackupServer2", L"");
    fileName_ = configValue(configuration_.get(), L"configurationfile", L"quelto-config.xml");
}

TftpConfigDownloader::~TftpConfigDownloader() = default;

void TftpConfigDownloader::commenceDownload() {
    if (primaryServer_.empty() && backupServer1_.empty() && backupServer2_.empty()) {
        DLOG_WARNING(kLog, "No TFTP servers have been set.");
        return;
    }
    {
        draxel::ScopedLock lock(mutex_);
        // Clearing first means a repeated call starts again from the full server list instead of
        // adding to what an earlier run left.
        serverQueue_.clear();
        for (const auto* wide : {&primaryServer_, &backupServer1_, &backupServer2_}) {
            const std::string server = ZarvikCoreUtils::toString(*wide);
            if (server.empty()) continue;
            bool seen = false;
            // Duplicates are compared after conversion to a narrow string. With primary "a", an
            // empty first backup and "a" again as second backup, the queue holds just "a".
            for (const auto& queued : serverQueue_) seen = seen || queued == server;
            if (!seen) serverQueue_.push_back(server);
        }
    }
    attemptTftpFileDownload();
}

void TftpConfigDownloader::attemptTftpFileDownload() {
    std::string server;
    {
        draxel::ScopedLock lock(mutex_);
        if (serverQueue_.empty()) {
            const char* text = "Failed to download TFTP config. No TFTP server address available in server queue.";
            DLOG_WARNING(kLog, text);
            record(DraxelDiagnostics::RECORD_ERROR, text, 0);
            return;
        }
        // The server leaves the queue before it is tried, so no later attempt of the run repeats
        // it. The lock ends with this block because getTftpUrl() takes mutex_ itself.
        server = serverQueue_.front();
        serverQueue_.pop_front();
    }
    const std::string url = getTftpUrl(server);
    if (url.empty()) {
        DLOG_WARNING(kLog, "No attempt will be made to download TFTP config.");
        record(DraxelDiagnostics::RECORD_WARNING, "Not available", 0);
        return;
    }
    {
        draxel::ScopedLock lock(mutex_);
        currentUrl_ = url;
    }
    DLOG_INFO(kLog, "*-----* Downloading file from: " << url << " with a timeout of " << downloadTimeLimitSeconds_
                                                      << " seconds.");
    // The callback's copy of this pointer keeps the object alive until the download has completed,
    // even if the caller has dropped its own.
    auto self = shared_from_this();
    downloader_->DownloadToString(
        url, nullptr,
        [self, server](std::string& body, HttpDownloader::HttpDownloadResult result) {
            // Stops exceptions from parsing or store creation from escaping into the downloader's
            // thread.
            try {
                self->onDownloadComplete(body, result, server);
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "TFTP config download completion failed: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "TFTP config download completion failed");
            }
        },
        downloadTimeLimitSeconds_, downloadTransferLimitSeconds_);
}

std::string TftpConfigDownloader::getTftpUrl(const std::string& server) {
    const unsigned int version = getYeltVersion(server);
    {
        draxel::ScopedLock lock(mutex_);
        majorVersion_ = version;
    }
    if (version == 0) {
        DLOG_ERROR(kLog, "Unable to get the YELT version.");
        return std::string();
    }
    return buildTftpUrl(server, version, ZarvikCoreUtils::toString(fileName_));
}

std::string TftpConfigDownloader::buildTftpUrl(const std::string& server, unsigned int version,
                                               const std::string& fileName) {
    std::string address;
    std::string scheme;
    // The version is the major number alone, so "10.5" arrives as 10 and stays on HTTP, while
    // "11.0" arrives as 11 and uses HTTPS.
    if (version > 10) {
        DLOG_INFO(kLog, "The Tftp version is 11.0 or greater (" << version << "). Setting protocol to HTTPS.");
        address = draxel::ip::IpUtils::appendPortToAddress(server, std::uint32_t{6972});
        scheme = "https://";
    } else {
        DLOG_INFO(kLog, "The Tftp version is less than 11.0 (" << version << "). Setting protocol to HTTP.");
        address = draxel::ip::IpUtils::appendPortToAddress(server, std::uint32_t{6970});
        scheme = "http://";
    }
    if (address.empty()) DLOG_ERROR(kLog, "Unable to append the port to this host: " << server);
    return scheme + address + "/" + fileName;
}

// Returns the leading number of the server's version, or 0 when there is none to use; getTftpUrl()
// treats 0 as failure.
unsigned int TftpConfigDownloader::getYeltVersion(const std::string& server) {
    YeltVersionQuery query(configuration_, {server});
    query.setHttpClient(draxel::netutils::NetUtilsFactory().createBasicHttpClient());
    query.setTransferTimeout(versionTransferLimit_);
    Yelt::Result result = Yelt::UNKNOWN_ERROR;
    {
        // The query works on blacklist_, which is kept across the servers of a run, so mutex_
        // stays held until the query ends.
        draxel::ScopedLock lock(mutex_);
        result = query.run(blacklist_, true, std::numeric_limits<unsigned int>::max());
    }
    const std::string version = query.getYeltVersion();
    if (result != Yelt::SUCCESS || !isValidYeltVersion(version)) {
        DLOG_ERROR(kLog, "Unable to get the YELT version.");
        return 0;
    }
    unsigned long major = 0;
    // Reads digits up to the first dot: "12.5.1" gives 1, then 12, and stops. An empty text or a
    // leading dot leaves 0.
    for (const char c : version) {
        if (c < '0' || c > '9') break;
        // Growth stops at six digits, at most 999999, so a very long number cannot overflow.
        if (major < 100000) major = major * 10 + static_cast<unsigned long>(c - '0');
    }
    return static_cast<unsigned int>(major);
}

bool TftpConfigDownloader::isValidYeltVersion(const std::string& version) {
    for (const char c : version) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    return true;
}

void TftpConfigDownloader::onDownloadComplete(std::string& body, int result, const std::string& server) {
    if (result != HttpDownloader::HttpDownloadResultEnum::DOWNLOAD_SUCCESS) {
        DLOG_WARNING(kLog, "Download of TFTP File failed for server " << server << ".........");
        // Each retry has one server fewer in the queue, so the chain ends at the empty-queue
        // check.
        attemptTftpFileDownload();
        return;
    }
    DLOG_INFO(kLog, "Downloading of TFTP file complete for server " << server << ".........");
    ConfigValueMap values;
    ConfigKeySet sensitiveKeys;
    if (TftpXmlConfigParser::readFromMemory(body, values, sensitiveKeys) && configuration_) {
        auto store = std::make_shared<TftpConfigStore>(factory_);
        // The file's sensitive keys travel with the store: the configuration
        // service marks them as it adds the store, before any observer reads.
        store->updateConfig(values, sensitiveKeys);
        configuration_->addConfigStore(store);
        DLOG_INFO(kLog, "TFTP Config Store added");
        for (const auto& key : sensitiveKeys) configuration_->setKeySensitive(key);
    }
    // The values and the body may hold passwords, so both are overwritten in memory, whether or
    // not parsing succeeded. This must come after the store has been filled from them.
    for (auto& entry : values) draxel::SecureStringUtils::DraxelZeroWstring(entry.second);
    draxel::SecureStringUtils::DraxelZeroString(body);
    std::string url;
    {
        draxel::ScopedLock lock(mutex_);
        url = currentUrl_;
    }
    record(DraxelDiagnostics::RECORD_NORMAL, url, DraxelDiagnostics::kFlagLinks);
    DLOG_INFO(kLog, "Config updated with TFTP server information");
}

}  // namespace DraxelUnified
