#pragma once
// The download of a user's call-control configuration files from the TFTP
// servers: the device file, its encrypted variant (the device file's URLs
// with ".enc.sgn" appended), the service profile and, from version 10 on,
// "/global-settings.xml" of every TFTP host (HTTP on 6970 before version 11,
// HTTPS on 6972 from 11). Every file tries its URLs in turn, skips those the
// query's blacklist bans, and blacklists the ones that fail: transport
// failures by host, other status codes by URL. What arrives is stored in the
// query's user configuration; the caller's file set is filled from it.
//
// The files before version 11 travel over plain HTTP, as the servers serve
// them; no credentials go with any request. Bodies become secure texts at
// once and every plain copy is zeroed.
//
// Threading: a TftpFileSet is made for one download or update on the thread
// that runs the query and used only there; it holds no lock (the user
// configuration locks for itself). Another thread may cancel the HTTP
// utilities given at construction only through its own copy's flag: the
// remaining requests of this object answer REQUEST_CANCELLED, counted as
// connection failures. All logs go to "draxel.config".

#include <memory>
#include <ostream>
#include <string>

#include "Blacklist.h"
#include "draxel/SecureString.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo-config/KelvoXmlFileSet.h"
#include "kelvo-config/XmlConfiguration.h"
#include "kelvo-config/http/HttpUtils.h"

namespace draxel {
namespace kelvo90 {

struct TftpFileSetResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        SUCCESS_DOWNLOADED_DEVICE_AND_SP = 1,  // the initial fetch got the device file and the service profile
        FILE_URLS_NOT_SET = 2,                 // no URL, or no configuration to start from
        TFTP_CONNECTION_FAILED = 3,            // no server could be reached
        TFTP_REQUEST_FAILED = 4,               // a status other than 200, or no URL left to try
        FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION = 5,
        FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING = 6,
        NO_FILES_TO_UPDATE = 7,  // update was given an empty file set
        ILLEGAL_STATE = 8,       // never produced here; callers start from it
        FAILED_UNTRUSTED_CERT = 9,
    };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, TftpFileSetResult::Result result);

// Whether a device file says that the real configuration is encrypted: its
// "/device/encrConfig" text is exactly "true". A plain value; any thread.
class EncryptedConfigSetting {
public:
    explicit EncryptedConfigSetting(const draxel::SecureString& deviceConfigXml);
    // `encrypted` is set false first. An empty text, a text that does not
    // parse and one without the element answer
    // FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING; otherwise SUCCESS.
    TftpFileSetResult::Result parse(bool& encrypted) const;

private:
    draxel::SecureString deviceConfigXml;
};

// Where the service profile of a device file lives: the file named by the
// "serviceProfileFile" attribute of "/device/userId", on the server the
// device file came from. A plain value; any thread.
class ServiceProfileLocation {
public:
    // `deviceConfigUrl`: scheme and authority of the device file's server.
    ServiceProfileLocation(const draxel::SecureString& deviceConfigXml, const std::string& deviceConfigUrl);
    // Empties both outputs first. An empty text or server answers
    // FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION. A text whose userId element
    // cannot be read gives "ServiceProfileDefault.cnf.xml" and isDefault
    // true; a userId without the attribute leaves the name empty and
    // isDefault as it was. SUCCESS with serviceProfileUrl = server + "/" +
    // name.
    TftpFileSetResult::Result parse(std::string& serviceProfileUrl, std::string& serviceProfileFileName,
                                    bool& isDefault) const;

private:
    draxel::SecureString deviceConfigXml;
    std::string deviceConfigUrl;
};

class TftpFileSet {
public:
    static constexpr const char* kDefaultServiceProfile = "ServiceProfileDefault.cnf.xml";

    // A null configuration makes every step answer FILE_URLS_NOT_SET.
    TftpFileSet(std::shared_ptr<KelvoUserConfiguration> userConfiguration, HttpUtils httpUtils);

    // The full download. `fileSet` is cleared first; on success it holds the
    // user configuration's files, on failure it is left empty. The overall
    // answer is SUCCESS when any of the device, encrypted and service
    // profile steps succeeded, else TFTP_CONNECTION_FAILED, else
    // FAILED_UNTRUSTED_CERT when one of them gave it, else the initial
    // fetch's result; the global settings take no part.
    TftpFileSetResult::Result download(KelvoXmlFileSet& fileSet, const std::string& version,
                                       DraxelUnified::Blacklist& blacklist);
    // Refreshes a file set read from the cache: merges it into the user
    // configuration, fetches the encrypted file and the service profile
    // where missing, and refills `fileSet`. NO_FILES_TO_UPDATE for an empty
    // set; FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION when the service
    // profile's location cannot be read; every other outcome SUCCESS.
    TftpFileSetResult::Result update(KelvoXmlFileSet& fileSet, DraxelUnified::Blacklist& blacklist);

    // The steps of the two above.
    TftpFileSetResult::Result fetchInitialTftpFile(DraxelUnified::Blacklist& blacklist);
    TftpFileSetResult::Result fetchEncryptedFileSet(DraxelUnified::Blacklist& blacklist);
    TftpFileSetResult::Result fetchServiceProfileFile(DraxelUnified::Blacklist& blacklist, bool force);
    TftpFileSetResult::Result fetchGlobalSettingsFile(DraxelUnified::Blacklist& blacklist, const std::string& version);
    // One file from the configuration's URLs, tried in order until one
    // answers 200 (blacklisted URLs skipped without a request).
    // TFTP_REQUEST_FAILED when no URL was left to try.
    TftpFileSetResult::Result fetchTftpFile(XmlConfiguration& configuration, DraxelUnified::Blacklist& blacklist,
                                            const std::string& diagnosticsName);
    // "http://host:6970/global-settings.xml" below version 11,
    // "https://host:6972/global-settings.xml" from 11; empty when the host
    // cannot take a port.
    std::string createGlobalSettingsUrl(const std::string& host, const std::string& version) const;
    // "Ostrel Service>" to "Ostrel>", "<Presence>" to "<Ostrel>" and
    // "</Presence>" to "</Ostrel>", every occurrence, in this order.
    static void replaceMalformedTags(std::string& text);

private:
    std::shared_ptr<KelvoUserConfiguration> userConfiguration;
    HttpUtils httpUtils;
};

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {
// Appends the result's printed name to the entry's reasons; returns the entry.
BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::TftpFileSetResult::Result& result);
}  // namespace DraxelUnified
