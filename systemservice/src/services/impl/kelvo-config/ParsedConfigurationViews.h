#pragma once
// Flat key-value views over the files of a fetched configuration file set,
// read by the call-control configuration stores: the home-cluster view, the
// device configuration (enterprise, common and vendor sections and their
// merge), the service profile and the self-care portal path of the global
// settings.
//
// Each view is built once per file set through its static parse, read, and
// destroyed by its owner; destruction overwrites every stored value with
// zeros. A view belongs to one thread at a time and holds no lock. The
// static parse answers FAILED and leaves `out` unchanged when `out` already
// holds a view; otherwise `out` receives a new view (kept also when parsing
// fails) and the answer is that view's parse. Logs to "draxel.config"
// (never the values). Nothing here throws on bad input.

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kelvo-config/ConfigData.h"
#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/KelvoXmlFileSet.h"

namespace draxel {
namespace kelvo90 {

// The presence servers of the home cluster file (HOME_CLUSTER_CONFIGURATION).
class HomeClusterConfig : public ConfigSet {
public:
    HomeClusterConfig();
    ~HomeClusterConfig() override;

    [[nodiscard]] static KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet,
                                                         std::unique_ptr<HomeClusterConfig>& out);
    [[nodiscard]] KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet);

    std::string getValue(const std::string& key) const override;
    std::vector<std::string> getKeys() const override;
    bool contains(const std::string& key) const override;

    // ostrel/serverPrimary, ostrel/serverBackup1, ostrel/serverBackup2
    static std::string getPrimaryOstrelServerConfigKey();
    static std::string getPrimaryBackupOstrelServerConfigKey();
    static std::string getSecondaryBackupOstrelServerConfigKey();

private:
    std::unique_ptr<ConfigData> configData;
};

// "HomeClusterConfig : num keys=[n]"
std::ostream& operator<<(std::ostream& out, const HomeClusterConfig& config);

// The user's service profile (SERVICE_PROFILE), or without one the default
// service profile, without its enterprise section.
class KelvoServiceProfileConfig : public ConfigSet {
public:
    KelvoServiceProfileConfig();
    ~KelvoServiceProfileConfig() override;

    [[nodiscard]] static KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet,
                                                         std::unique_ptr<KelvoServiceProfileConfig>& out);
    [[nodiscard]] KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet);

    std::string getValue(const std::string& key) const override;
    std::vector<std::string> getKeys() const override;
    bool contains(const std::string& key) const override;

private:
    std::unique_ptr<ConfigData> configData;
};

// "KelvoServiceProfileConfig : num keys=[n]"
std::ostream& operator<<(std::ostream& out, const KelvoServiceProfileConfig& config);

struct DeviceConfigType {
    enum Type : int {
        ENTERPRISE = 0,
        COMMON = 1,
        VENDOR = 2,
        LAST_ENTRY = 3,  // the merged set of the three sections
    };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, DeviceConfigType::Type type);

// The three sections of the device file and their merge (for a key in more
// than one section: the vendor value, else the common value, else the
// enterprise value); without a device file, the enterprise section of the
// default service profile. ConfigSet reads answer from the merge.
class KelvoDeviceConfig : public ConfigSet {
public:
    // Models whose vendor section contributes only "morvaneSupportField".
    static const std::vector<std::string> SUPPORT_FIELD_ONLY_MODELS;
    static const std::string SUPPORT_FIELD_KEY;

    [[nodiscard]] static KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet,
                                                         std::unique_ptr<KelvoDeviceConfig>& out);
    [[nodiscard]] KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet);

    std::string getValue(const std::string& key) const override;
    std::vector<std::string> getKeys() const override;
    bool contains(const std::string& key) const override;

    // The section's store; `type` must be 0 to 3 (another value throws
    // std::out_of_range).
    ConfigData& operator[](DeviceConfigType::Type type) { return configData.at(static_cast<std::size_t>(type)); }
    const ConfigData& operator[](DeviceConfigType::Type type) const {
        return configData.at(static_cast<std::size_t>(type));
    }

private:
    std::array<ConfigData, 4> configData;
};

// "KelvoDeviceConfig : ", a new line, a line per section and the merge.
std::ostream& operator<<(std::ostream& out, const KelvoDeviceConfig& config);

// The self-care portal path of the global settings file.
class KelvoGlobalSettings {
public:
    [[nodiscard]] static KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet,
                                                         std::unique_ptr<KelvoGlobalSettings>& out);
    [[nodiscard]] KelvoConfigResult::Result parse(const KelvoXmlFileSet& fileSet);

    std::string getHomeCarePath() const { return homeCarePath; }

private:
    std::string homeCarePath;
};

}  // namespace kelvo90
}  // namespace draxel
