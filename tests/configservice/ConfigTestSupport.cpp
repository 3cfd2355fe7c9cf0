/*
 * Gives the configuration tests a real factory working on real files, with one place that takes it
 * down again. SetUp() prepares the module loader, the configuration directory and the encryption
 * keys but builds no factory, so a test calls createFactory() itself, usually after writing its
 * input files. The accessors use the factory pointer unchecked and depend on that call. Background
 * work is drained before each Reset(), both on replacement and in TearDown().
 */
#include "ConfigTestSupport.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "DispatcherDrain.h"
#include "TestSupport.h"
#include "configservice/ConfigStoreManager.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace DraxelUnified;

namespace configtest {

void writeFile(const std::string& path, const std::string& text) {
    ZarvikCoreUtils::FileUtils::createParentDirectory(path);
    // Binary mode keeps the bytes as given, and truncation makes a second write replace the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void writeDefaults(const KeyValues& values) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n";
    for (const auto& entry : values) {
        // Names and values go in as they stand, so a caller escapes characters such as & or <
        // beforehand.
        text += "  <userConfig name=\"" + ZarvikCoreUtils::toString(entry.first) + "\" value=\"" +
                ZarvikCoreUtils::toString(entry.second) + "\"/>\n";
    }
    text += "</Quelto>\n";
    writeFile(ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/quelto-config-defaults.xml", text);
}

std::string configDirectory() { return ZarvikCoreUtils::FileUtils::getConfigDirectory(); }
std::string cacheDirectory() { return configDirectory() + "/Cache"; }

void RecordingValueObserver::OnValueChanged() {
    ++counts["Value"];
    // The object is held weakly: after it is gone the call is still counted, but no value is
    // recorded, so valuesSeen can be shorter than counts["Value"].
    if (auto value = object.lock()) {
        valuesSeen.push_back(value->getValue());
    }
}

int RecordingValueObserver::total() const {
    int sum = 0;
    for (const auto& entry : counts) {
        sum += entry.second;
    }
    return sum;
}

void ConfigFixture::SetUp() {
    UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(configDirectory());
    // The category keys of the encrypted files (the sign-in does this in the client).
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
}

void ConfigFixture::TearDown() {
    if (factory) {
        // Queued background tasks finish while the factory still exists; resetting first would let
        // them run against a factory being taken down.
        drainBackground();
        factory->Reset();
        factory.reset();
    }
}

void ConfigFixture::createFactory() {
    if (factory) {
        drainBackground();
        factory->Reset();
    }
    factory = std::make_shared<UnifiedFactory>();
    factory->Init();
}

std::shared_ptr<ConfigServiceImpl> ConfigFixture::service() {
    // A null result means either that the service is absent or that another implementation was
    // injected.
    return std::dynamic_pointer_cast<ConfigServiceImpl>(factory->getService<ConfigService>());
}

std::shared_ptr<ConfigAdapter> ConfigFixture::adapter() {
    return std::dynamic_pointer_cast<ConfigAdapter>(factory->getFeatureSet<ConfigFeatureSet>());
}

void ConfigFixture::start() {
    factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
    pump();
}

void ConfigFixture::pump() { factory->getServicesDispatcher()->pumpAll(); }

void ConfigFixture::drainBackground() { zarviktest::drainBackground(*factory->getBackgroundDispatcher()); }

std::vector<std::pair<std::string, int>> ConfigFixture::stores() {
    return adapter()->getConfigStoreManager()->getStoreList();
}

std::wstring ConfigFixture::inMemory(const std::wstring& key) {
    return adapter()->getValueFromConfigStore("InMemoryConfigStore", key);
}

}  // namespace configtest
