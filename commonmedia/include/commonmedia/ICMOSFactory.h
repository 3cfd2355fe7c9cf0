#pragma once
// The media layer's access to the operating system: timers, UDP sockets,
// name resolution and the device's video profiles. getOSFactory() gives the
// process-wide factory.
//
// The interfaces have no virtual destructors: objects are made by the factory
// and held by shared pointers that delete them as their concrete type.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "draxel/Timer.h"
#include "mediaengine/Engine.h"

// H.264 limits of one direction. `level` is the engine's level value (ten
// times the H.264 level); bitrates and bandwidths are kbit/s (bandwidth = video
// bitrate + 64 kbit/s audio); frame size in macroblocks, rate in macroblocks
// per second.
struct VideoProfileSettings {
    int32_t level = 0;
    int32_t maxBitrate = 0;
    int32_t maxFrameSize = 0;
    int32_t maxMbps = 0;
    int32_t maxBandwidth = 0;
};

class ICMNetworkUtils {
public:
    // IPv4 addresses of `host` in the resolver's order; empty on failure.
    virtual std::list<std::string> toListofIp4Address(const std::string& host) = 0;
    // The same addresses, each with its IPv6 flag (always false here).
    virtual std::list<std::pair<std::string, bool>> toListofIpAddress(const std::string& host) = 0;

protected:
    ~ICMNetworkUtils() = default;
};

// A periodic timer. The callback runs on a timer thread; the timer keeps it
// alive while it is set. Owner's thread only.
class ICMTimer {
public:
    // Replaces a running timer.
    virtual void setPeriodicTimer(std::shared_ptr<draxel::TimerCallback> callback, unsigned milliseconds) = 0;
    // Stops the timer; no callback runs after it returns (unless called from
    // the callback itself, which is then the last) and the callback is
    // released.
    virtual void killTimer() = 0;

protected:
    ~ICMTimer() = default;
};

// An IPv4 UDP socket. readFrom may run on one thread while writeTo runs on
// another; open and close on the owner's thread only.
class ICMUdpSocket {
public:
    // Binds to the dotted-quad `address` and `port`; a port in use gets a port
    // the system chooses. `boundPort` receives the port. False (socket
    // closed) when neither bind works.
    virtual bool open(const std::string& address, int port, int& boundPort) = 0;
    // One datagram; 0 when not open or on error.
    virtual int readFrom(void* buffer, int size, std::string& address, int& port) = 0;
    // Octets sent; 0 when not open or on error.
    virtual int writeTo(const void* data, int length, const std::string& address, int port) = 0;
    // False when not open or closing failed.
    virtual bool close() = 0;
    // The descriptor, -1 when none.
    virtual int getSocket() = 0;

protected:
    ~ICMUdpSocket() = default;
};

class ICMVideoProfileSettings {
public:
    virtual void SetScreenResolution(int width, int height) = 0;
    virtual void SetMaxDownloadBW(long bitsPerSecond) = 0;
    // Measures the CPU (once per process on this platform) and gives the
    // score to the engine. Slow: the facade calls it on a thread of its own.
    virtual void ScoreCPU(Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine> engine) = 0;
    virtual bool GetTXVideoProfileSettings(int level, int maxFs, int maxMbps, VideoProfileSettings& settings) = 0;
    virtual bool GetTXVideoPresoProfileSettings(int level, int maxFs, int maxMbps, VideoProfileSettings& settings) = 0;
    virtual bool GetRXVideoProfileSettings(VideoProfileSettings& settings) = 0;
    virtual bool GetRXPresoVideoProfileSettings(VideoProfileSettings& settings) = 0;

protected:
    ~ICMVideoProfileSettings() = default;
};

// Any thread.
class ICMOSFactory {
public:
    // The factory's one object.
    virtual std::shared_ptr<ICMNetworkUtils> getNetworkUtils() = 0;
    // A new object on every call.
    virtual std::shared_ptr<ICMTimer> createTimer() = 0;
    // The factory's one object.
    virtual std::shared_ptr<ICMVideoProfileSettings> getVideoProfileSettings() = 0;
    // A new object on every call.
    virtual std::shared_ptr<ICMUdpSocket> createUdpSocket() = 0;

protected:
    ~ICMOSFactory() = default;
};

// The process-wide factory, made on the first call; lives until the process
// ends.
std::shared_ptr<ICMOSFactory> getOSFactory();
