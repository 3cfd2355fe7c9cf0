#pragma once
// The body of a draxel::Thread.

namespace draxel {

class Runnable {
public:
    Runnable() = default;
    virtual ~Runnable() = default;
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    virtual void run() = 0;
};

}  // namespace draxel
