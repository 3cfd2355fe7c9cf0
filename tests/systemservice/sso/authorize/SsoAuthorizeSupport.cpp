/*
 * Builds the surroundings the authorize tests run in and reads back the URLs they get. SetUp()
 * prepares resource files, starts the system service through the exported factory and makes an
 * empty store. Tests then call installEdgeState() and setUser(), which change process-wide or
 * service state, and pump() to run queued dispatcher tasks. TearDown() withdraws the global edge
 * state before the base fixture goes.
 */
#include "SsoAuthorizeSupport.h"

#include <filesystem>
#include <set>
#include <sstream>

#include "GlobalEdgeStateTestAccess.h"
#include "TestSupport.h"
#include "configservice/ConfigService.h"
#include "draxel/SecureString.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace ssoauthorize {

using namespace DraxelUnified;

std::vector<std::string> ReadUrl::values(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& pair : query) {
        if (pair.first == key) out.push_back(pair.second);
    }
    return out;
}

// A repeated key is reported as a failure, yet the first value is still returned.
std::string ReadUrl::value(const std::string& key) const {
    const auto all = values(key);
    EXPECT_LE(all.size(), 1u) << key;
    return all.empty() ? std::string() : all.front();
}

// Hands the URLs to python one per line and parses its output back. Order is kept, so result i
// belongs to urls[i].
std::vector<ReadUrl> readUrls(const std::vector<std::string>& urls) {
    zarviktest::TempDir dir;
    std::string list;
    for (const auto& url : urls) list += url + "\n";
    zarviktest::writeFile(dir.path() + "/urls", list);
    // Each field is printed as hex behind an 'x', so an empty field is still a word that >> can
    // read and no space or line break can split one. Strict parsing raises on a malformed query,
    // which ends the script with a non-zero status.
    zarviktest::writeFile(dir.path() + "/read.py", R"(import sys, urllib.parse
def hexed(text):
    return 'x' + text.encode('utf-8').hex()
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    parts = urllib.parse.urlsplit(line)
    pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True, errors='strict')
    print('U', hexed(parts.scheme), hexed(parts.netloc), hexed(urllib.parse.unquote(parts.path)), hexed(parts.fragment))
    for k, v in pairs:
        print('Q', hexed(k), hexed(v))
print('END')
)");
    // Starts as a failure value, so a status that is not filled in cannot pass for success.
    int status = -1;
    const std::string out =
        zarviktest::commandOutput("python3 " + dir.path() + "/read.py " + dir.path() + "/urls", &status);
    EXPECT_EQ(status, 0) << out;
    // Skips the 'x' and takes two digits at a time: x6a64 gives 6a and 64, so "jd"; a lone x gives
    // an empty string.
    const auto unhex = [](const std::string& hex) {
        std::string text;
        for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {
            text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return text;
    };
    std::vector<ReadUrl> read;
    std::istringstream lines(out);
    std::string kind;
    bool ended = false;
    while (lines >> kind) {
        // The marker is printed last, so its absence reveals output that was cut short.
        if (kind == "END") {
            ended = true;
            break;
        }
        if (kind == "U") {
            std::string s, n, p, f;
            lines >> s >> n >> p >> f;
            // The query starts empty and is filled by the Q lines that follow this U line.
            read.push_back({unhex(s), unhex(n), unhex(p), {}, unhex(f)});
        } else if (kind == "Q" && !read.empty()) {
            std::string key, value;
            lines >> key >> value;
            read.back().query.emplace_back(unhex(key), unhex(value));
        }
    }
    EXPECT_TRUE(ended) << out;
    // Not fatal, since a fatal assertion cannot be used in a function that returns a value. A URL
    // containing a line break would also show here as an extra result.
    EXPECT_EQ(read.size(), urls.size()) << out;
    return read;
}

// The order matters: resources are in place before the factory starts, and the configuration
// service is requested only after its feature set was started and pumped.
void SsoAuthorizeTest::SetUp() {
    edgestate::EdgeStateTest::SetUp();
    const std::string resources = ZarvikCoreUtils::FileUtils::getResourcesDirectory();
    std::filesystem::create_directories(resources);
    // Overwriting lets the copy succeed when an earlier test already left the files there.
    std::filesystem::copy(std::string(ZARVIK_RESOURCES_DIR) + "/services", resources + "/services",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    zarviktest::writeFile(resources + "/quelto-config-defaults.xml",
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n</Quelto>\n");
    UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    const wchar_t* name = nullptr;
    GetFactory(&name, &entry_);
    ASSERT_NE(entry_, nullptr);
    entry_->pumpAllDispatcherTasks();
    system_ = std::dynamic_pointer_cast<SystemServiceImpl>(entry_->getService(SystemServiceImpl::kTypeId));
    ASSERT_TRUE(system_);
    factory_ = system_->getFactory();
    factory_->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
    pump();
    config_ = factory_->getService<ConfigService>();
    ASSERT_TRUE(config_);
    // A store of the test's own, so entries never pass from one test to the next.
    store_ = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
}

void SsoAuthorizeTest::TearDown() {
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    edgestate::EdgeStateTest::TearDown();
}

void SsoAuthorizeTest::pump() { entry_->pumpAllDispatcherTasks(); }

// The old state is withdrawn and finished before the new one is built, and the new one is
// published last, once its configuration is ready. A fatal check returns from this helper only and
// leaves no state installed.
void SsoAuthorizeTest::installEdgeState(bool edge, bool internal, bool cache, const std::string& domain) {
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    if (state_) finish(state_);
    // The readings are set before build(), so the new state starts from them.
    controller_->set(edge, internal);
    state_ = build(domain);
    if (!cache) {
        state_->removeEdgeConfig();  // also the file an earlier state left
        ASSERT_FALSE(state_->isEdgeConfigAvailable());
    }
    // Only edge mode has a configuration to fetch, so the inside case skips this even with cache
    // set.
    if (cache && edge && !internal) {
        ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result,
                  draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS);
        ASSERT_TRUE(state_->isEdgeConfigAvailable());
    }
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(state_);
}

void SsoAuthorizeTest::setUser(const std::string& callControlUser, const std::string& email) {
    // A new address selects its own profile (with its own credentials): the
    // address goes first.
    if (!email.empty()) system_->setUserProfileEmailAddress(email);
    // Lets the change of profile finish, so the credentials below land in the new profile.
    pump();
    if (!callControlUser.empty()) {
        system_->SecureUpdateCredentials(callControlUser, draxel::SecureString("pw"), 1000, true);
    }
    pump();
}

}  // namespace ssoauthorize
