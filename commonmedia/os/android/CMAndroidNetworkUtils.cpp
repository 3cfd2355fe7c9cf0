/*
 * Resolves a host name to IPv4 texts through getaddrinfo; toListofIpAddress wraps the same result
 * in pairs, so both give an empty list when resolution fails.
 */
#include "os/android/CMAndroidNetworkUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "os/shared/CMLog.h"

std::list<std::string> CMAndroidNetworkUtils::toListofIp4Address(const std::string& host) {
    std::list<std::string> result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from returning the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        CM_TRACE("getaddrinfo returned-%d", rc);
        return result;
    }
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr) {
            result.emplace_back(text);
        }
    }
    // Reached only after a successful lookup; the texts are already copied into result by now.
    freeaddrinfo(list);
    return result;
}

std::list<std::pair<std::string, bool>> CMAndroidNetworkUtils::toListofIpAddress(const std::string& host) {
    std::list<std::pair<std::string, bool>> result;
    for (const std::string& address : toListofIp4Address(host)) {
        result.emplace_back(address, false);
    }
    return result;
}
