#pragma once
// Marks the progress of a background task in the log. Declared with the
// network layer's start-up (netutils/GlobalInit.h, which includes this
// header) and kept here so that the lower areas can use it.

#include <string>

namespace draxel {
namespace netutils {

// Any thread; holds no lock.
class BackgroundTaskMarker {
public:
    explicit BackgroundTaskMarker(const std::string& name) : name_(name) {}
    // Info "Progressing through background task <name>, id <id>."
    void markProgress() const;

private:
    std::string name_;
    int id_ = 0;
};

}  // namespace netutils
}  // namespace draxel
