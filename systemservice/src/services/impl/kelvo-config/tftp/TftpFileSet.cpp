/*
 * Downloads a user's XML configuration files over HTTP or HTTPS, trying one server URL after
 * another, and keeps them in the shared KelvoUserConfiguration, from which the caller's file set
 * is filled at the end. A full download runs the initial, encrypted, service profile and global
 * settings steps in that order, as later steps take URLs and XML from entries that earlier ones
 * stored. An update merges the caller's files in first and runs just the encrypted and service
 * profile steps. URLs that fail go into the caller's blacklist, which later attempts check before
 * they connect.
 */
#include "kelvo-config/tftp/TftpFileSet.h"

#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/xml/XmlParser.h"
#include "kelvo-config/yelt/YeltUtilities.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using DraxelDiagnostics::DiagnosticsWrapper;
using DraxelUnified::BlacklistAddress;
using DraxelUnified::BlacklistMatchType;
using NetUrl = draxel::http::HttpUtils;

const char kEncryptedSuffix[] = ".enc.sgn";
const char kGlobalSettingsPath[] = "/global-settings.xml";
constexpr std::uint16_t kTftpHttpPort = 6970;
constexpr std::uint16_t kTftpHttpsPort = 6972;
// Compared with >=, while the limit below is compared with >. Version 9 therefore gets no global
// settings, 10 gets them over HTTP and 11 over HTTPS.
constexpr int kFirstSecureVersion = 11;
constexpr int kLastVersionWithoutGlobalSettings = 9;

void record(DraxelDiagnostics::RecordType type, const std::string& name, const std::string& value, unsigned int flags) {
    DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_KELVO_SUMMARY, name, value, flags, std::string());
}

// For a request that brought no HTTP answer. The entry has the HOST match type, so a server that
// can't be reached for one file is not tried again for the others. The result is appended to the
// reason as its number.
void banHost(DraxelUnified::Blacklist& blacklist, const std::string& url, const std::string& reason,
             HttpUtilsResult::Result result) {
    BlacklistAddress address(url, BlacklistMatchType::HOST);
    address << reason << static_cast<unsigned int>(result);
    blacklist.addAddress(address);
}

// For a server that answered, but not with 200. The URL match type leaves other files on the same
// host open, which the retry with the default service profile depends on.
void banUrl(DraxelUnified::Blacklist& blacklist, const std::string& url, const std::string& reason,
            unsigned int status) {
    BlacklistAddress address(url, BlacklistMatchType::URL);
    address << reason << status;
    blacklist.addAddress(address);
}

// The body as a secure text; the plain copy is zeroed.
draxel::SecureString takeSecure(std::string& body) {
    // The copy has to come before the zeroing, as `body` holds the only text there is.
    draxel::SecureString secure(body);
    draxel::SecureStringUtils::DraxelZeroString(body);
    return secure;
}

// The initial step has two success codes, so a plain comparison with SUCCESS would take the case
// where both files arrived for a failure.
bool isSuccess(TftpFileSetResult::Result result) {
    return result == TftpFileSetResult::SUCCESS || result == TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP;
}

// Every occurrence of `from`, left to right, the search going on after the
// inserted text; true when something was replaced.
bool replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // `from` must not be empty: an empty search text is found at every position, and the loop
    // would not end.
    bool replaced = false;
    std::string::size_type position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Stepping over the inserted text keeps the loop finite even when `to` contains `from`.
        position += to.size();
        replaced = true;
    }
    return replaced;
}

}  // namespace

// The switch has no default branch, so a compiler can warn when a new enumerator is left out. A
// value that matches no case leaves the switch and is printed as a number.
std::ostream& operator<<(std::ostream& out, TftpFileSetResult::Result result) {
    switch (result) {
        case TftpFileSetResult::SUCCESS:
            return out << "SUCCESS";
        case TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP:
            return out << "SUCCESS_DOWNLOADED_DEVICE_AND_SP";
        case TftpFileSetResult::FILE_URLS_NOT_SET:
            return out << "FILE_URLS_NOT_SET";
        case TftpFileSetResult::TFTP_CONNECTION_FAILED:
            return out << "TFTP_CONNECTION_FAILED";
        case TftpFileSetResult::TFTP_REQUEST_FAILED:
            return out << "TFTP_REQUEST_FAILED";
        case TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION:
            return out << "FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION";
        case TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING:
            return out << "FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING";
        case TftpFileSetResult::NO_FILES_TO_UPDATE:
            return out << "NO_FILES_TO_UPDATE";
        case TftpFileSetResult::ILLEGAL_STATE:
            return out << "ILLEGAL_STATE";
        case TftpFileSetResult::FAILED_UNTRUSTED_CERT:
            return out << "FAILED_UNTRUSTED_CERT";
    }
    return out << static_cast<int>(result);
}

EncryptedConfigSetting::EncryptedConfigSetting(const draxel::SecureString& deviceConfigXml)
    : deviceConfigXml(deviceConfigXml) {}

// `encrypted` is set to false before anything can fail, so the caller has a defined value on each
// return. An empty text or an XML parser error, including one for the element itself, gives
// FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING.
TftpFileSetResult::Result EncryptedConfigSetting::parse(bool& encrypted) const {
    encrypted = false;
    if (deviceConfigXml.empty()) {
        DLOG_WARNING(kLog, "deviceConfigXml is not set");
        return TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING;
    }
    const XmlParser parser(deviceConfigXml);
    std::string text;
    const XmlParserResult::Result result = parser.parseTextContentOfElement("/device/encrConfig", text);
    if (result != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Xml Parser error : " << result);
        return TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING;
    }
    // The comparison is exact: "True" or "1" counts as not encrypted.
    encrypted = text == "true";
    return TftpFileSetResult::SUCCESS;
}

ServiceProfileLocation::ServiceProfileLocation(const draxel::SecureString& deviceConfigXml,
                                               const std::string& deviceConfigUrl)
    : deviceConfigXml(deviceConfigXml), deviceConfigUrl(deviceConfigUrl) {}

// Works out where the service profile lies from the userId element of the device configuration.
// Failure is returned just for an empty XML or base URL. A parser error is not a failure: it leads
// to the default profile name with `isDefault` set, and the method still returns SUCCESS.
TftpFileSetResult::Result ServiceProfileLocation::parse(std::string& serviceProfileUrl,
                                                        std::string& serviceProfileFileName, bool& isDefault) const {
    // Both outputs are emptied before the checks, so a failed call can't leave a location from an
    // earlier one behind.
    if (!serviceProfileUrl.empty()) {
        DLOG_WARNING(kLog, "serviceProfileUrl not empty, setting to empty string");
        serviceProfileUrl.clear();
    }
    if (!serviceProfileFileName.empty()) {
        DLOG_WARNING(kLog, "serviceProfileFilename not empty, settting to empty string");
        serviceProfileFileName.clear();
    }
    if (deviceConfigXml.empty()) {
        DLOG_WARNING(kLog, "deviceConfigXml is not set");
        return TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION;
    }
    if (deviceConfigUrl.empty()) {
        DLOG_WARNING(kLog, "deviceConfigUrl is not set");
        return TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION;
    }
    const XmlParser parser(deviceConfigXml);
    NameValueList attributes;
    const XmlParserResult::Result result = parser.parseAttributesAsNameValuePairs("/device/userId", attributes);
    if (result != XmlParserResult::SUCCESS) {
        DLOG_INFO(kLog, "Xml Parser error " << result << ", trying to construct the default service profile URL.");
        serviceProfileFileName = TftpFileSet::kDefaultServiceProfile;
        isDefault = true;
    } else {
        for (const auto& attribute : attributes) {
            if (attribute.first == "serviceProfileFile") {
                serviceProfileFileName = attribute.second;
                isDefault = false;
            }
        }
    }
    serviceProfileUrl = deviceConfigUrl + "/" + serviceProfileFileName;
    return TftpFileSetResult::SUCCESS;
}

TftpFileSet::TftpFileSet(std::shared_ptr<KelvoUserConfiguration> userConfiguration, HttpUtils httpUtils)
    // HttpUtils has no move: the copy shares the client and takes the cancel flag.
    : userConfiguration(std::move(userConfiguration)), httpUtils(httpUtils) {}

// Goes on after a failed step, since one file can be had without another, and judges the results
// together at the end. `fileSet` is emptied at the start if needed and stays empty unless the
// overall result is SUCCESS.
TftpFileSetResult::Result TftpFileSet::download(KelvoXmlFileSet& fileSet, const std::string& version,
                                                DraxelUnified::Blacklist& blacklist) {
    if (!fileSet.isEmpty()) {
        DLOG_WARNING(kLog, "xmlFileSet was not empty, it will be cleared");
        fileSet.clear();
    }
    DLOG_DEBUG(kLog, "About to download the initial profile file set.");
    // Has to run first: it finds out whether the device configuration is encrypted and stores the
    // entry that the next two steps read.
    TftpFileSetResult::Result initial = fetchInitialTftpFile(blacklist);
    if (!isSuccess(initial)) {
        DLOG_ERROR(kLog, "failed to retrieve the initial file set, result : " << initial);
    }
    DLOG_DEBUG(kLog, "About to download the encrypted file set.");
    // With an unencrypted device the initial step stores no short configuration. Unless one was
    // there before, FILE_URLS_NOT_SET is then the normal result here and doesn't spoil the overall
    // one.
    const TftpFileSetResult::Result encrypted = fetchEncryptedFileSet(blacklist);
    if (encrypted != TftpFileSetResult::SUCCESS) {
        DLOG_ERROR(kLog, "failed to retrieve the encrypted file set, result : " << encrypted);
    }
    TftpFileSetResult::Result profile = TftpFileSetResult::SUCCESS;
    if (initial == TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP) {
        DLOG_DEBUG(kLog, "The service profile was already downloaded, no need to download it again.");
        // Folded into plain SUCCESS so that the comparisons below match it; the combined code
        // therefore doesn't leave this method.
        initial = TftpFileSetResult::SUCCESS;
    } else {
        DLOG_DEBUG(kLog, "About to download the service profile file set.");
        profile = fetchServiceProfileFile(blacklist, false);
        if (profile != TftpFileSetResult::SUCCESS) {
            DLOG_ERROR(kLog, "failed to retrieve the service profile file set, result : " << profile);
        }
    }
    // The value that is logged when the version is too low for global settings to be fetched.
    TftpFileSetResult::Result global = TftpFileSetResult::NO_FILES_TO_UPDATE;
    if (HttpUtils::stringToInt(version) > kLastVersionWithoutGlobalSettings) {
        DLOG_DEBUG(kLog, "About to download the global settings file.");
        global = fetchGlobalSettingsFile(blacklist, version);
        if (global != TftpFileSetResult::SUCCESS) {
            DLOG_ERROR(kLog, "failed to retrieve the global settings file, result : " << global);
        }
    }
    DLOG_INFO(kLog, "Results of file retrieval-> Initial Profile: " << initial << ", Encrypted Profile: " << encrypted
                                                                    << ", Service Profile: " << profile
                                                                    << ", Global Settings Profile: " << global);

    // `global` is left out on purpose of this test: its result is logged, but it neither makes nor
    // breaks the download.
    const auto any = [&](TftpFileSetResult::Result value) {
        return initial == value || encrypted == value || profile == value;
    };
    // One success among the three steps is enough. Without any, a connection failure outranks an
    // untrusted certificate, and with neither of them the initial result stands. For example,
    // FAILED_UNTRUSTED_CERT, FILE_URLS_NOT_SET and TFTP_CONNECTION_FAILED give
    // TFTP_CONNECTION_FAILED.
    TftpFileSetResult::Result overall = initial;
    if (any(TftpFileSetResult::SUCCESS)) {
        overall = TftpFileSetResult::SUCCESS;
    } else if (any(TftpFileSetResult::TFTP_CONNECTION_FAILED)) {
        overall = TftpFileSetResult::TFTP_CONNECTION_FAILED;
    } else if (any(TftpFileSetResult::FAILED_UNTRUSTED_CERT)) {
        overall = TftpFileSetResult::FAILED_UNTRUSTED_CERT;
    }
    // With a null user configuration the three steps return FILE_URLS_NOT_SET, so SUCCESS implies
    // that the pointer is set; the second test only guards the call below.
    if (overall == TftpFileSetResult::SUCCESS && userConfiguration) {
        DLOG_DEBUG(kLog, "Successfully retrieved the XML files.");
        (void)userConfiguration->convertToKelvoXmlFileSet(fileSet);
        DLOG_DEBUG(kLog, "Download of TFTP files successful.");
    } else {
        DLOG_ERROR(
            kLog, "failed to retrieve the XML file set, result : " << overall << " an empty file set will be returned");
        fileSet.clear();
    }
    return overall;
}

// Fetches the device configuration and, where its URLs are already known, the service profile.
// Each has its own loop, which stops at the first URL that answers with 200. The profile is tried
// even when the device configuration could not be had.
TftpFileSetResult::Result TftpFileSet::fetchInitialTftpFile(DraxelUnified::Blacklist& blacklist) {
    if (!userConfiguration) {
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    // Both start as "not set" and a blacklisted URL doesn't change them, so a list whose URLs are
    // all blacklisted is reported like an empty one.
    TftpFileSetResult::Result deviceResult = TftpFileSetResult::FILE_URLS_NOT_SET;
    TftpFileSetResult::Result profileResult = TftpFileSetResult::FILE_URLS_NOT_SET;
    XmlConfiguration device;
    XmlConfiguration profile;
    const bool hasDevice = userConfiguration->getConfiguration(ConfigurationType::DEVICE_XML, device);
    const bool hasProfile = userConfiguration->getConfiguration(ConfigurationType::SERVICE_PROFILE_XML, profile);

    // A missing entry gives an empty list, and the loop is then passed over.
    const std::vector<std::string> deviceUrls = hasDevice ? device.urls : std::vector<std::string>();
    for (std::size_t i = 0; i < deviceUrls.size(); ++i) {
        const std::string& url = deviceUrls[i];
        DLOG_INFO(kLog, "Tftp File Attempt " << i << " using url : " << url);
        if (blacklist.includedInList(url)) {
            DLOG_INFO(kLog, "skipping blacklisted server");
            continue;
        }
        unsigned int status = 0;
        std::string body;
        const HttpUtilsResult::Result result = httpUtils.doGet(url, status, body);
        if (result != HttpUtilsResult::SUCCESS) {
            // The secure copy is made only after a 200 answer, so the failure paths have to wipe
            // the plain body themselves.
            draxel::SecureStringUtils::DraxelZeroString(body);
            DLOG_WARNING(kLog, "Failed to connect to Tftp server : result : " << result);
            // Overwritten at each failing URL, so the last failure is the one that remains: a 404
            // from the first server and a refused connection at the second give
            // TFTP_CONNECTION_FAILED.
            deviceResult = result == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR
                               ? TftpFileSetResult::FAILED_UNTRUSTED_CERT
                               : TftpFileSetResult::TFTP_CONNECTION_FAILED;
            banHost(blacklist, url,
                    "Unable to connect to the TFTP server during the initial fetch of the device configuration file: ",
                    result);
            record(DraxelDiagnostics::RECORD_ERROR, "Device Configuration", "Unable to connect to TFTP.", 0);
            continue;
        }
        if (status != 200) {
            draxel::SecureStringUtils::DraxelZeroString(body);
            DLOG_WARNING(kLog, "Tftp request failed : responseCode : " << status);
            banUrl(blacklist, url,
                   "Unable to complete the TFTP request during the initial fetch of the device configuration file, "
                   "response code: ",
                   status);
            record(DraxelDiagnostics::RECORD_ERROR, "Device Configuration", "TFTP request failed.", 0);
            deviceResult = TftpFileSetResult::TFTP_REQUEST_FAILED;
            continue;
        }
        DLOG_INFO(kLog, "Tftp request successful");
        // From here on the text is handled only in its secure form; the plain body is already
        // zeroed when the setting is parsed.
        const draxel::SecureString text = takeSecure(body);
        bool encrypted = false;
        const TftpFileSetResult::Result parsed = EncryptedConfigSetting(text).parse(encrypted);
        if (parsed != TftpFileSetResult::SUCCESS) {
            DLOG_ERROR(kLog, "Failed to parse Encrypted Config setting, result : " << parsed);
            // A setting that can't be read counts as "not encrypted", so the text is kept as the
            // full device configuration instead of being dropped.
            encrypted = false;
        }
        const std::string fileName = NetUrl::extractFilenameFromHttpUrl(url);
        if (!encrypted) {
            DLOG_DEBUG(kLog, "saving full Draxel device config file in xmlFileSet");
            // The entry keeps its whole URL list; just the text and the file name are filled in.
            device.xml = text;
            device.fileName = fileName;
            userConfiguration->addXmlConfiguration(ConfigurationType::DEVICE_XML, device);
        } else {
            DLOG_DEBUG(kLog, "saving short Draxel device config file in xmlFileSet");
            XmlConfiguration shortDevice;
            shortDevice.xml = text;
            shortDevice.fileName = fileName;
            // Only the URL that answered is kept, so fetchEncryptedFileSet asks this one server
            // and not those that failed before it.
            shortDevice.urls.push_back(url);
            // Once the short form is stored, the full entry is removed. The service profile step
            // then finds no DEVICE_XML and takes both text and URLs from the short configuration.
            userConfiguration->addXmlConfiguration(ConfigurationType::SHORT_DEVICE_XML, shortDevice);
            (void)userConfiguration->removeXmlConfiguration(ConfigurationType::DEVICE_XML);
        }
        record(DraxelDiagnostics::RECORD_NORMAL, "Device Configuration", url, 3);
        deviceResult = TftpFileSetResult::SUCCESS;
        break;
    }

    // Hosts banned in the loop above are skipped here too, as both loops use the same blacklist.
    const std::vector<std::string> profileUrls = hasProfile ? profile.urls : std::vector<std::string>();
    for (std::size_t j = 0; j < profileUrls.size(); ++j) {
        const std::string& url = profileUrls[j];
        DLOG_INFO(kLog, "Tftp File Attempt " << j << " using url : " << url);
        if (blacklist.includedInList(url)) {
            DLOG_INFO(kLog, "skipping blacklisted server");
            continue;
        }
        unsigned int status = 0;
        std::string body;
        const HttpUtilsResult::Result result = httpUtils.doGet(url, status, body);
        if (result != HttpUtilsResult::SUCCESS) {
            draxel::SecureStringUtils::DraxelZeroString(body);
            DLOG_WARNING(kLog, "Failed to connect to Tftp server : result : " << result);
            if (result == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR) {
                record(DraxelDiagnostics::RECORD_ERROR, "Service Profile Configuration", "Untrusted certificate.", 0);
                deviceResult = TftpFileSetResult::FAILED_UNTRUSTED_CERT;
            } else {
                record(DraxelDiagnostics::RECORD_ERROR, "Service Profile Configuration", "Unable to connect to TFTP.",
                       0);
                profileResult = TftpFileSetResult::TFTP_CONNECTION_FAILED;
            }
            banHost(blacklist, url,
                    "Unable to connect to the TFTP server during the initial fetch of the service profile "
                    "configuration file: ",
                    result);
            continue;
        }
        if (status != 200) {
            draxel::SecureStringUtils::DraxelZeroString(body);
            DLOG_WARNING(kLog, "Tftp request failed : responseCode : " << status);
            banUrl(blacklist, url,
                   "Unable to complete the TFTP request during the initial fetch of the service profile configuration "
                   "file, response code: ",
                   status);
            record(DraxelDiagnostics::RECORD_ERROR, "Service Profile Configuration", "TFTP request failed.", 0);
            profileResult = TftpFileSetResult::TFTP_REQUEST_FAILED;
            continue;
        }
        DLOG_INFO(kLog, "Tftp request successful");
        DLOG_DEBUG(kLog, "saving default service profile in xmlFileSet");
        // Has to come before takeSecure, because it edits the plain string, which is zeroed right
        // after.
        replaceMalformedTags(body);
        profile.xml = takeSecure(body);
        profile.fileName = NetUrl::extractFilenameFromHttpUrl(url);
        userConfiguration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, profile);
        record(DraxelDiagnostics::RECORD_NORMAL, "Service Profile Configuration", url, 2);
        profileResult = TftpFileSetResult::SUCCESS;
        break;
    }

    // The combined code tells download() that the service profile step can be left out. When
    // neither file arrived, the device result is returned and the profile result is dropped:
    // TFTP_REQUEST_FAILED for the device and TFTP_CONNECTION_FAILED for the profile give
    // TFTP_REQUEST_FAILED.
    TftpFileSetResult::Result result = deviceResult;
    if (deviceResult == TftpFileSetResult::SUCCESS && profileResult == TftpFileSetResult::SUCCESS) {
        result = TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP;
    } else if (deviceResult == TftpFileSetResult::SUCCESS || profileResult == TftpFileSetResult::SUCCESS) {
        result = TftpFileSetResult::SUCCESS;
    }
    if (!isSuccess(result)) {
        DLOG_ERROR(kLog, "Initial retrieval of the TFTP files failed: " << result);
    }
    return result;
}

// The download loop shared by the encrypted, service profile and global settings steps. It fills
// in the text and file name of `configuration` at the first 200 answer and leaves both alone on
// failure. Storing the entry in the user configuration is up to the caller, who knows its type.
TftpFileSetResult::Result TftpFileSet::fetchTftpFile(XmlConfiguration& configuration,
                                                     DraxelUnified::Blacklist& blacklist,
                                                     const std::string& diagnosticsName) {
    // Also the answer when no URL was tried, because the list is empty or fully blacklisted. For a
    // service profile this start value is what sends such a case on to the default profile.
    TftpFileSetResult::Result result = TftpFileSetResult::TFTP_REQUEST_FAILED;
    const std::vector<std::string> urls = configuration.urls;
    // The loop ends through its condition after a success. After failures alone, the result of the
    // last URL tried is returned.
    for (std::size_t i = 0; i < urls.size() && result != TftpFileSetResult::SUCCESS; ++i) {
        const std::string& url = urls[i];
        DLOG_INFO(kLog, "TFTP file get attempt " << i << " using url : " << url);
        if (blacklist.includedInList(url)) {
            continue;
        }
        unsigned int status = 0;
        std::string body;
        const HttpUtilsResult::Result got = httpUtils.doGet(url, status, body);
        if (got != HttpUtilsResult::SUCCESS) {
            draxel::SecureStringUtils::DraxelZeroString(body);
            DLOG_WARNING(kLog, "Tftp connection failed : result : " << got);
            // Certificate trouble is kept apart from other connection failures so that download()
            // can report it, but it bans the host in the same way.
            if (got == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR) {
                record(DraxelDiagnostics::RECORD_ERROR, diagnosticsName, "Untrusted Certificate", 0);
                result = TftpFileSetResult::FAILED_UNTRUSTED_CERT;
            } else {
                record(DraxelDiagnostics::RECORD_ERROR, diagnosticsName, "TFTP Connection Failed", 0);
                result = TftpFileSetResult::TFTP_CONNECTION_FAILED;
            }
            banHost(blacklist, url,
                    "Unable to connect to the TFTP server during a fetch of the a configuration file: ", got);
            continue;
        }
        if (status != 200) {
            draxel::SecureStringUtils::DraxelZeroString(body);
            record(DraxelDiagnostics::RECORD_ERROR, diagnosticsName, "TFTP Request Failed", 0);
            DLOG_WARNING(kLog, "Tftp request failed : responseCode : " << status);
            banUrl(blacklist, url,
                   "Unable to complete the TFTP request during a fetch of the a configuration file, response code: ",
                   status);
            result = TftpFileSetResult::TFTP_REQUEST_FAILED;
            continue;
        }
        replaceMalformedTags(body);
        // Replaces the name the caller had set, so the name belongs to the URL that really
        // delivered the text.
        configuration.fileName = NetUrl::extractFilenameFromHttpUrl(url);
        configuration.xml = takeSecure(body);
        DLOG_DEBUG(kLog, "TFTP request successful for: " << url << " (" << configuration.fileName << ").");
        record(DraxelDiagnostics::RECORD_NORMAL, diagnosticsName, url, 2);
        result = TftpFileSetResult::SUCCESS;
    }
    return result;
}

// Derives the location of the encrypted file from the short device configuration, so it has work
// to do only after an encrypted device was found or such an entry was merged in. The new entry is
// stored on success only; a failed attempt leaves nothing that the next call could take for a
// downloaded file.
TftpFileSetResult::Result TftpFileSet::fetchEncryptedFileSet(DraxelUnified::Blacklist& blacklist) {
    if (!userConfiguration) {
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    XmlConfiguration existing;
    // An entry that has URLs but no text does not count as downloaded. One with text ends the step
    // without a request, and download() counts that as a success.
    if (userConfiguration->getConfiguration(ConfigurationType::ENCRYPTED_DEVICE_XML, existing) &&
        !existing.xml.empty()) {
        DLOG_DEBUG(kLog, "No need to update the encrypted configuration, already downloaded.");
        return TftpFileSetResult::SUCCESS;
    }
    XmlConfiguration shortDevice;
    if (!userConfiguration->getConfiguration(ConfigurationType::SHORT_DEVICE_XML, shortDevice)) {
        DLOG_WARNING(kLog,
                     "The user does not have any short device configuration, unable to retrieve the encrypted "
                     "configuration.");
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    if (shortDevice.urls.empty()) {
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    XmlConfiguration encrypted;
    for (const std::string& url : shortDevice.urls) {
        encrypted.urls.push_back(url + kEncryptedSuffix);
    }
    encrypted.fileName = shortDevice.fileName + kEncryptedSuffix;
    const TftpFileSetResult::Result result = fetchTftpFile(encrypted, blacklist, "Encrypted Device Configuration");
    if (result == TftpFileSetResult::SUCCESS) {
        userConfiguration->addXmlConfiguration(ConfigurationType::ENCRYPTED_DEVICE_XML, encrypted);
    } else {
        DLOG_WARNING(kLog, "Failed to retrieve Encrypted Device Configuration file : " << result);
    }
    return result;
}

// Looks for the profile's URLs in three places: a stored service profile, a stored default
// profile, then the device configuration. `force` passes over the first two, for the case where
// the device configuration is new and may name another profile. A stored entry supplies its URLs,
// not its text: the file is fetched again even if it was downloaded before.
TftpFileSetResult::Result TftpFileSet::fetchServiceProfileFile(DraxelUnified::Blacklist& blacklist, bool force) {
    if (!userConfiguration) {
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    bool isDefault = false;
    TftpFileSetResult::Result parseResult = TftpFileSetResult::SUCCESS;
    XmlConfiguration entry;
    if (!force && userConfiguration->getConfiguration(ConfigurationType::SERVICE_PROFILE_XML, entry)) {
        DLOG_DEBUG(kLog, "The configuration contains service profile information, extracting data.");
    } else if (!force && userConfiguration->getConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, entry)) {
        DLOG_DEBUG(kLog, "The configuration contains default service profile information, extracting data.");
        isDefault = true;
    } else if (!userConfiguration->hasConfiguration(ConfigurationType::DEVICE_XML) &&
               !userConfiguration->hasConfiguration(ConfigurationType::SHORT_DEVICE_XML)) {
        DLOG_WARNING(kLog, "No existing configuration file that contains the necessary information.");
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    } else {
        // Starts from an empty entry, whatever the lookups above left in it, since URLs are
        // appended below.
        entry = XmlConfiguration();
        DLOG_DEBUG(kLog,
                   "The configuration does not contain service profile information, extracting data from the device "
                   "information.");
        XmlConfiguration device;
        XmlConfiguration shortDevice;
        (void)userConfiguration->getConfiguration(ConfigurationType::DEVICE_XML, device);
        const bool hasShort = userConfiguration->getConfiguration(ConfigurationType::SHORT_DEVICE_XML, shortDevice);
        // Text and URLs are filled from the short configuration separately, so a device entry that
        // has URLs but no text keeps its own URLs and borrows just the text.
        if (device.xml.empty() && hasShort) {
            device.xml = shortDevice.xml;
        }
        if (device.urls.empty() && hasShort) {
            device.urls = shortDevice.urls;
        }
        if (device.urls.empty()) {
            DLOG_WARNING(kLog, "There is no device configuration to obtain the service profile.");
            return TftpFileSetResult::FILE_URLS_NOT_SET;
        }
        if (!device.xml.empty()) {
            for (const std::string& deviceUrl : device.urls) {
                std::string url;
                std::string name;
                parseResult = ServiceProfileLocation(device.xml, NetUrl::extractBaseUrlFromHttpUrl(deviceUrl))
                                  .parse(url, name, isDefault);
                DLOG_DEBUG(kLog, "After extracting the service profile from the device, the URL is "
                                     << url << " and the filename is " << name
                                     << ", default service profile: " << (isDefault ? 1 : 0));
                if (parseResult == TftpFileSetResult::SUCCESS) {
                    entry.fileName = name;
                    entry.urls.push_back(url);
                } else {
                    DLOG_WARNING(kLog, "failed to extract service profile location from " << deviceUrl << ": result "
                                                                                          << parseResult);
                }
            }
        } else {
            DLOG_INFO(kLog,
                      "device config xml not available, not possible to discover the service profile url, will "
                      "attempt to use the default service profile");
            // Without the device text there is no userId element to read, so the default name is
            // looked for on the device's servers.
            entry.fileName = kDefaultServiceProfile;
            (void)YeltUtilities::populateUrlListUsingFileName(device.urls, entry.fileName, entry.urls);
            isDefault = true;
        }
    }
    // Only the branch that reads the device text can change `parseResult`; the others reach this
    // point with SUCCESS.
    if (parseResult != TftpFileSetResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to acquire the service profile location, result: " << parseResult);
        return parseResult;
    }
    TftpFileSetResult::Result result = fetchTftpFile(entry, blacklist, "Service Profile Configuration");
    // A refused request may mean that only this file is missing, so the default profile is tried
    // on the same servers. Connection and certificate failures don't lead here, as another file
    // name would not help. The name test prevents a second round for a file that already was the
    // default.
    if (result == TftpFileSetResult::TFTP_REQUEST_FAILED && entry.fileName != kDefaultServiceProfile) {
        DLOG_INFO(kLog, "The TFTP request failed for " << entry.fileName << ", trying " << kDefaultServiceProfile
                                                       << " instead.");
        for (std::string& url : entry.urls) {
            // Changes the list in place. The refused URLs were banned one by one, not by host, so
            // the new ones on the same servers can still pass the blacklist; servers banned as
            // hosts stay out.
            url = NetUrl::extractBaseUrlFromHttpUrl(url) + "/" + kDefaultServiceProfile;
        }
        entry.fileName = kDefaultServiceProfile;
        result = fetchTftpFile(entry, blacklist, "Default Service Profile Configuration");
    }
    if (result != TftpFileSetResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to fetch the TFTP file, result: " << result);
        return result;
    }
    DLOG_DEBUG(kLog, "Adding service profile to the users configuration.");
    // The two kinds are stored under separate types. Storing a named profile first removes the
    // default entry, so that the two don't stand side by side.
    if (isDefault) {
        userConfiguration->addXmlConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, entry);
    } else {
        (void)userConfiguration->removeXmlConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML);
        userConfiguration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, entry);
    }
    return TftpFileSetResult::SUCCESS;
}

// Builds the URL list once, from the known TFTP hosts, and reuses the stored list afterwards.
// `version` therefore matters only while no global settings entry exists; a later call with
// another version keeps the old scheme and port.
TftpFileSetResult::Result TftpFileSet::fetchGlobalSettingsFile(DraxelUnified::Blacklist& blacklist,
                                                               const std::string& version) {
    if (!userConfiguration) {
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    if (!userConfiguration->hasConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML)) {
        DLOG_WARNING(kLog, "The user does not have any device configuration, creating one.");
        XmlConfiguration created;
        std::vector<std::string> hosts;
        (void)userConfiguration->getAllTftpHosts(hosts);
        for (const std::string& host : hosts) {
            created.urls.push_back(createGlobalSettingsUrl(host, version));
        }
        // Stored before the download, so the URLs remain for the next call even if this fetch
        // fails.
        userConfiguration->addXmlConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, created);
    }
    // Read back in either case, so one path serves both a new entry and an older one. A user
    // without TFTP hosts ends at the empty list check below.
    XmlConfiguration entry;
    (void)userConfiguration->getConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, entry);
    if (entry.urls.empty()) {
        DLOG_WARNING(kLog, "The url list is empty");
        return TftpFileSetResult::FILE_URLS_NOT_SET;
    }
    const TftpFileSetResult::Result result = fetchTftpFile(entry, blacklist, "Global Settings Configuration");
    if (result != TftpFileSetResult::SUCCESS) {
        DLOG_WARNING(kLog, "Error: Could not fetch GlobalSettings TFTP file");
        return result;
    }
    DLOG_DEBUG(kLog, "GlobalSettings TFTP file downloaded successfully");
    // Replaces the entry that held the URLs with one that also has the text and file name.
    userConfiguration->addXmlConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, entry);
    return TftpFileSetResult::SUCCESS;
}

std::string TftpFileSet::createGlobalSettingsUrl(const std::string& host, const std::string& version) const {
    const bool secure = HttpUtils::stringToInt(version) >= kFirstSecureVersion;
    if (secure) {
        DLOG_DEBUG(kLog, "Updating global settings url to use secure TFTP");
    }
    const std::string authority =
        draxel::ip::IpUtils::appendPortToAddress(host, secure ? kTftpHttpsPort : kTftpHttpPort);
    if (authority.empty()) {
        return std::string();
    }
    return std::string(secure ? "https://" : "http://") + authority + kGlobalSettingsPath;
}

// Completes a file set that the caller already has: its files are merged into the user
// configuration, the encrypted file and the service profile are fetched, and the set is written
// back. Global settings are not fetched here. The write-back also happens after failed fetches, so
// the set then holds what the configuration has.
TftpFileSetResult::Result TftpFileSet::update(KelvoXmlFileSet& fileSet, DraxelUnified::Blacklist& blacklist) {
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "xmlFileSet was empty, nothing to update");
        return TftpFileSetResult::NO_FILES_TO_UPDATE;
    }
    // Without a user configuration the set is left as it came, and that counts as success.
    if (!userConfiguration) {
        return TftpFileSetResult::SUCCESS;
    }
    // Must be read before the merge, which can add the device entry. Only the change from "absent"
    // to "present" makes `force` true; after it, a stored profile location is passed over and
    // worked out again from the new device configuration.
    const bool hadDevice = userConfiguration->hasConfiguration(ConfigurationType::DEVICE_XML);
    userConfiguration->mergeFromKelvoXmlFileSet(fileSet);
    const bool force = !hadDevice && userConfiguration->hasConfiguration(ConfigurationType::DEVICE_XML);
    DLOG_DEBUG(kLog, "Updating the encrypted file set.");
    // Runs after the merge, so an encrypted text that came with the caller's files is found and
    // not downloaded again.
    const TftpFileSetResult::Result encrypted = fetchEncryptedFileSet(blacklist);
    if (encrypted != TftpFileSetResult::SUCCESS) {
        DLOG_WARNING(kLog, "Updating the encrypted file failed: " << encrypted);
    }
    DLOG_DEBUG(kLog, "Updating the service profile file set.");
    const TftpFileSetResult::Result profile = fetchServiceProfileFile(blacklist, force);
    if (profile != TftpFileSetResult::SUCCESS) {
        DLOG_WARNING(kLog, "Updating the service profile file failed: " << profile);
    }
    (void)userConfiguration->convertToKelvoXmlFileSet(fileSet);
    // Just the failure to locate the service profile reaches the caller. Other failures are logged
    // and still give SUCCESS, so SUCCESS doesn't prove that a file was downloaded.
    return profile == TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION
               ? TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION
               : TftpFileSetResult::SUCCESS;
}

// Brings differing tag names to "Ostrel" in the raw text. This has to happen before the XML is
// parsed, because an element name with a space in it is not well-formed in a closing tag.
void TftpFileSet::replaceMalformedTags(std::string& text) {
    // Leaving out the opening bracket lets one pattern fix both forms: "<Ostrel Service>" becomes
    // "<Ostrel>" and "</Ostrel Service>" becomes "</Ostrel>".
    if (replaceAll(text, "Ostrel Service>", "Ostrel>")) {
        DLOG_INFO(kLog, "Correcting malformed XML tag- Ostrel Service");
    }
    // Here the brackets are part of the pattern, so a longer name such as "<PresenceInfo>" or the
    // plain word in a text is left alone; the closing tag then needs its own call.
    if (replaceAll(text, "<Presence>", "<Ostrel>")) {
        DLOG_INFO(kLog, "Correcting opening malformed XML tag- Presence");
    }
    if (replaceAll(text, "</Presence>", "</Ostrel>")) {
        DLOG_INFO(kLog, "Correcting closing malformed XML tag- Presence");
    }
}

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

// Adds a result to the reason of a blacklist entry by name, such as "TFTP_REQUEST_FAILED", by way
// of the stream operator above. It stands in the namespace of BlacklistAddress so that
// argument-dependent lookup finds it wherever such an address is written to.
BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::TftpFileSetResult::Result& result) {
    std::ostringstream text;
    text << result;
    return address << text.str();
}

}  // namespace DraxelUnified
