#pragma once
// ICMUdpSocket over a POSIX IPv4 UDP socket. readFrom and writeTo may run on
// two threads at once; open and close on the owner's thread. The descriptor
// is closed by close() or destruction only.

#include <atomic>
#include <string>

#include "commonmedia/ICMOSFactory.h"

struct UdpSocketHelperData {
    std::atomic<int> descriptor{-1};
    std::atomic<bool> open{false};
};

class CMUdpSocket final : public ICMUdpSocket {
public:
    CMUdpSocket() = default;
    ~CMUdpSocket();
    CMUdpSocket(const CMUdpSocket&) = delete;
    CMUdpSocket& operator=(const CMUdpSocket&) = delete;

    bool open(const std::string& address, int port, int& boundPort) override;
    int readFrom(void* buffer, int size, std::string& address, int& port) override;
    int writeTo(const void* data, int length, const std::string& address, int port) override;
    bool close() override;
    int getSocket() override;

private:
    void discard();
    UdpSocketHelperData data_;
};
