/*
 * Signs one user in through a library loaded at run time: it exits with 0 when signed in, 2 for
 * wrong arguments or a library that does not load, and 1 otherwise. The factory's two services
 * take the domain and the credentials, then Start is called. The answer lands in the shared
 * outcome while the closing loop pumps dispatcher tasks on this thread.
 */
#include <dlfcn.h>
#include <cstdio>
#include <iostream>
#include "EmbedSupport.h"  // ConfigService, the example's authenticator, readPassword, SignInOutcome
#include "servicesframework/ServiceFactory.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
using namespace DraxelUnified;

int main(int argc, char** argv) {  // EmbedHost LIB DOMAIN USER, the password on standard input
    void* library = argc == 4 ? dlopen(argv[1], RTLD_NOW) : nullptr;
    if (!library) return std::fprintf(stderr, "%s\n", argc == 4 ? dlerror() : "usage: EmbedHost LIB DOMAIN USER"), 2;
    ServiceFactory* factory = nullptr;
    reinterpret_cast<void (*)(const wchar_t**, ServiceFactory**)>(dlsym(library, "GetFactory"))(nullptr, &factory);
    factory->pumpAllDispatcherTasks();  // the services dispatcher runs on this thread from now on
    auto system = std::dynamic_pointer_cast<SystemService>(factory->getService(1000));
    auto config = std::dynamic_pointer_cast<ConfigService>(factory->getService(1300));
    if (!injectExampleServices(config)) return 1;
    std::string domain = argv[2];
    config->setInMemoryConfig(L"servicesDomain", std::wstring(domain.begin(), domain.end()));
    auto user = std::dynamic_pointer_cast<SystemServiceUserOperations>(system);
    user->SecureUpdateCredentials(argv[3], readPassword(std::cin), 1000, false);
    auto outcome = std::make_shared<SignInOutcome>();
    // Domain and credentials go in before Start, which uses them. The outcome's text stays empty
    // until an answer comes, and that ends the loop.
    system->getLifeCycle()->Start(outcome);
    while (outcome->text.empty()) factory->waitForDispatcherTask(100), factory->pumpAllDispatcherTasks();
    std::printf("%ls\n", outcome->text.c_str());
    return outcome->text == L"signed in" ? 0 : 1;
}
