// The guest-call engine's task queue, system-monitor adapter, render sinks,
// statistics getters and media controls.

#include <cstring>
#include <exception>
#include <utility>

#include "VynCallInternal.h"
#include "VynCallSystemMonitor.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/VynCallImpl.h"
#include "queltocservice/VynMediaStatisticsImpl.h"
#include "queltocservice/VynStatisticsImpl.h"
#include "queltocservice/VynVideoSizeImpl.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "videoframe/FrameConversion.h"

namespace DraxelUnified {

using State = VynCallStateEnum;
using Mute = VynMuteStateEnum;

namespace {

// The reference is bound once, on the first call, and later calls return the same logger. The
// first call in this file comes from the initialiser of kQueueLog below.
const draxellogger::Logger& queueLog() {
    static const draxellogger::Logger& log = draxellogger::getLogger("VynCallTaskQueue");
    return log;
}

const draxellogger::Logger& kLog = vynCallLog();
const draxellogger::Logger& kQueueLog = queueLog();

const char kVideoCapture[] = "videoCapture";
// These three names are keys as well as log text: the setters queue a task under the name and the
// handler asks taskQueue_->contains() for the same name. A task queued under a different spelling
// would not be found, and redundant work would no longer be skipped.
const std::string kHandleOrientation = "VynCallImpl::handleOrientation";
const std::string kHandleSelfViewStart = "VynCallImpl::handleSelfView(true)";
const std::string kHandleSelfViewStop = "VynCallImpl::handleSelfView(false)";

// A null error gives an empty string, so the failure logs below can append the result without
// testing the pointer first.
std::string describe(ICommonMedia::ErrorPtr& error) { return error ? error->getDescription() : std::string(); }

const char* streamName(VynStreamTypeEnum::VynStreamType stream) {
    switch (stream) {
        case VynStreamTypeEnum::Remote:
            return "remote";
        case VynStreamTypeEnum::Share:
            return "share";
        default:
            return "self";
    }
}

// Returns string literals, so a task name for a stream costs no formatting. Values other than
// Remote and Share fall into the Self text, as in streamName().
const char* streamTaskName(VynStreamTypeEnum::VynStreamType stream) {
    switch (stream) {
        case VynStreamTypeEnum::Remote:
            return "VynCallImpl::handleRenderSink( VynStreamTypeEnum::Remote )";
        case VynStreamTypeEnum::Share:
            return "VynCallImpl::handleRenderSink( VynStreamTypeEnum::Share )";
        default:
            return "VynCallImpl::handleRenderSink( VynStreamTypeEnum::Self )";
    }
}

}  // namespace

// Orientation map: the call's orientation to the capture orientation; first
// match wins, no match gives 0.
struct OrientationMapItem {
    std::int32_t orientation;
    std::int32_t capture;
};
const OrientationMapItem aOrientationMapItems[] = {{1, 1}, {3, 2}, {2, 3}, {4, 4}};
// The element count is worked out from the array (four entries now), so the search loop in
// handleOrientation() follows when an entry is added or removed.
const unsigned cOrientationMapItems = sizeof(aOrientationMapItems) / sizeof(aOrientationMapItems[0]);

// ---- Task queue.

void VynCallTaskQueue::addTask(std::shared_ptr<draxel::Task> task) {
    // A null task is dropped here, which lets run() and contains() dereference every entry without
    // a check.
    if (!task) return;
    // The name is logged before the push because std::move leaves the local pointer empty. Logging
    // also stays outside the lock, so it does not hold up the thread that runs the queue.
    DLOG_DEBUG(kQueueLog, "Adding task to queue \"" << task->name() << "\"");
    draxel::ScopedLock lock(lock_);
    tasks_.push_back(std::move(task));
    wakeUp_.signal();
}

// Wraps a media-library task in a FunctionTask so that both kinds share one queue and one order.
// All wrapped tasks carry the same name, so contains() cannot tell one from another. The lambda
// holds a shared_ptr, which keeps the task alive until it has run.
void VynCallTaskQueue::addTask(std::shared_ptr<ICommonMedia::Task> task) {
    addTask(std::make_shared<ZarvikCoreUtils::FunctionTask>([task] { executeDraxelTask(task); },
                                                            "VynCallTaskQueue::executeDraxelTask"));
}

// The null check matters because the overload above queues its wrapper without looking at the
// inner pointer; a null inner task then runs as a no-op.
void VynCallTaskQueue::executeDraxelTask(const std::shared_ptr<ICommonMedia::Task>& task) {
    if (task) task->execute();
}

// Compares names of waiting tasks only. run() takes a task off the queue before executing it, so a
// handler that asks for its own name finds a later request and never itself. The handlers below
// rely on this to skip work that a newer task will repeat.
bool VynCallTaskQueue::contains(const std::string& name) {
    draxel::ScopedLock lock(lock_);
    for (const auto& task : tasks_) {
        if (task->name() == name) return true;
    }
    return false;
}

// Sets the flag under the same lock that run() holds while testing it, so the wake-up cannot fall
// between the test and the wait. A task already executing is not interrupted; the loop ends when
// it next looks at the flag.
void VynCallTaskQueue::stop() {
    draxel::ScopedLock lock(lock_);
    stopped_ = true;
    wakeUp_.signal();
}

// Runs tasks one at a time in the order they were added, on the thread that calls it, and returns
// only after stop(). The media handlers below depend on this single order, for example a mute
// followed by an unmute.
void VynCallTaskQueue::run() {
    DLOG_DEBUG(kQueueLog, "entry");
    while (true) {
        DLOG_DEBUG(kQueueLog, "Waiting to get next task to execute");
        // Declared outside the locked block so that the task outlives it: execution happens
        // without lock_, leaving other threads free to add tasks, and the task itself free to call
        // contains() or queue a follow-up. The pointer is also released here, after each round,
        // with the lock not held.
        std::shared_ptr<draxel::Task> task;
        {
            draxel::ScopedLock lock(lock_);
            while (!stopped_ && tasks_.empty()) wakeUp_.wait(lock_);
            // The stop flag is tested before the queue is touched, so tasks still waiting at that
            // moment are left unexecuted.
            if (stopped_) break;
            DLOG_DEBUG(kQueueLog, "Removing next task to execute");
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        const std::string name = task->name();
        DLOG_DEBUG(kQueueLog, "Executing next task \"" << name << "\"");
        // Exceptions are caught per task: one failing task is logged by name and the loop goes on
        // to the next. Without this an exception would leave run() and no later task would
        // execute.
        try {
            task->execute();
        } catch (const std::exception& e) {
            DLOG_ERROR(kQueueLog, "Task \"" << name << "\" threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kQueueLog, "Task \"" << name << "\" threw");
        }
    }
    DLOG_DEBUG(kQueueLog, "exit");
}

// ---- System monitor adapter.

VynCallSystemMonitor::VynCallSystemMonitor() : monitor_(LocalDraxelSystemMonitor::SystemMonitorFactory::getInstance()) {
    // Polling for IPv6 is switched on at construction, before a caller can ask this adapter for an
    // IPv6 address.
    monitor_->pollForIPv6(true);
}

std::string VynCallSystemMonitor::getLocalAddressToUse() { return monitor_->getCurrentLocalAddress(); }
std::string VynCallSystemMonitor::getLocalIPv6AddressToUse() { return monitor_->getCurrentLocalIPv6Address(); }
std::string VynCallSystemMonitor::getLocalAddressToUse(const std::string& destination) {
    return monitor_->getLocalAddressToUse(destination);
}
std::string VynCallSystemMonitor::getLocalIPv6AddressToUse(const std::string& destination) {
    return monitor_->getLocalIPv6AddressToUse(destination);
}
// Both evaluate on the monitor's poll pool: the services dispatcher that calls
// them never waits on name resolution or a probe.
void VynCallSystemMonitor::setRemoteAddress(const std::string& host, unsigned port) {
    monitor_->requestProbeAddress(host, static_cast<int>(port));
}
// Only hands the event over as a request, so a getNetworkStatus() call straight afterwards may
// still return the earlier status.
void VynCallSystemMonitor::setNetworkStatus(LocalDraxelSystemMonitor::NetworkEventTypeEnum::NetworkEventType event) {
    monitor_->requestNetworkStatus(event);
}
LocalDraxelSystemMonitor::NetworkEventTypeEnum::NetworkEventType VynCallSystemMonitor::getNetworkStatus() {
    return monitor_->getNetworkStatus();
}

// ---- Render sinks.

void VynCallImpl::setSelfRenderSink(std::shared_ptr<VynRenderSink> sink, VynVideoLayoutEnum::VynVideoLayout layout) {
    AppSink replaced;  // released after the lock: a Java sink's delegate ends with JNI calls
    {
        draxel::FastScopedLock lock(sinkLock_);
        // Sink and layout are swapped as one pair under the lock, so streamFor() cannot see a new
        // sink with the old layout. A null sink is accepted and makes the queued handler
        // unregister the stream.
        replaced = std::exchange(appSinks_[VynStreamTypeEnum::Self], AppSink{std::move(sink), layout});
    }
    // The task carries only the stream, not the sink: handleRenderSink() reads appSinks_ when it
    // runs. After several quick calls, each task therefore applies whatever was set last.
    queue(streamTaskName(VynStreamTypeEnum::Self), [this] { handleRenderSink(VynStreamTypeEnum::Self); });
}

void VynCallImpl::setRemoteRenderSink(std::shared_ptr<VynRenderSink> sink, VynVideoLayoutEnum::VynVideoLayout layout) {
    AppSink replaced;  // released after the lock: a Java sink's delegate ends with JNI calls
    {
        draxel::FastScopedLock lock(sinkLock_);
        replaced = std::exchange(appSinks_[VynStreamTypeEnum::Remote], AppSink{std::move(sink), layout});
    }
    queue(streamTaskName(VynStreamTypeEnum::Remote), [this] { handleRenderSink(VynStreamTypeEnum::Remote); });
}

void VynCallImpl::setRemotePresoRenderSink(std::shared_ptr<VynRenderSink> sink,
                                           VynVideoLayoutEnum::VynVideoLayout layout) {
    AppSink replaced;  // released after the lock: a Java sink's delegate ends with JNI calls
    {
        draxel::FastScopedLock lock(sinkLock_);
        replaced = std::exchange(appSinks_[VynStreamTypeEnum::Share], AppSink{std::move(sink), layout});
    }
    queue(streamTaskName(VynStreamTypeEnum::Share), [this] { handleRenderSink(VynStreamTypeEnum::Share); });
}

// The valid stream values 0 to 2 index the three slots; anything else gives null. The copy is
// taken under the lock, so the returned sink stays alive even if handleRenderSink() replaces the
// slot right after.
std::shared_ptr<VynCallImpl::VynCallRenderSink> VynCallImpl::streamRenderSink(VynStreamTypeEnum::VynStreamType stream) {
    if (stream < 0 || stream > 2) return nullptr;
    draxel::FastScopedLock lock(sinkLock_);
    return streamSinks_[stream];
}

// Brings the media engine in line with appSinks_ for one stream: a set application sink gets a
// fresh VynCallRenderSink adapter, an unset one passes null to the engine. If common media is not
// initialised nothing is registered, while the application's sink stays stored in appSinks_.
void VynCallImpl::handleRenderSink(VynStreamTypeEnum::VynStreamType stream) {
    if (!isCommonMediaInitialized()) return;
    Draxel::media::rtp::MediaFormat format;
    format.mediaType = Draxel::media::rtp::MediaType_Video;
    format.pixelFormat = Draxel::media::rtp::PixelFormat_I420;
    std::shared_ptr<VynCallRenderSink> sink;
    {
        draxel::FastScopedLock lock(sinkLock_);
        // The adapter receives a weak reference to the call, so a sink held by the engine side
        // does not keep the call alive; render() has to lock it for each frame.
        if (appSinks_[stream].sink) sink = std::make_shared<VynCallRenderSink>(weak_from_this());
    }
    // The engine setters are called with sinkLock_ released. A frame being rendered needs that
    // lock in streamFor(), so a setter that waited for such a frame while we held the lock would
    // never return.
    switch (stream) {
        case VynStreamTypeEnum::Self:
            media_->SetLocalRenderSink(sink.get(), &format);
            break;
        case VynStreamTypeEnum::Remote:
            media_->SetRemoteRenderSink(sink.get(), &format);
            break;
        case VynStreamTypeEnum::Share:
            media_->SetRemotePresoRenderSink(sink.get(), &format);
            break;
    }
    // The engine gives a replaced sink no frame once the setter returned.
    draxel::FastScopedLock lock(sinkLock_);
    // The engine was given a raw pointer, and this slot is the owner. The previous adapter is
    // dropped only here, after the setter has returned; storing the new one earlier would destroy
    // the old one while the engine could still call it.
    streamSinks_[stream] = std::move(sink);
}

// Finds the stream by comparing adapter addresses, then copies the application's sink and layout.
// The copy holds its own reference, so render() can use the sink without the lock even if the
// application replaces it meanwhile. Without a match, view.stream keeps its initial value.
VynCallImpl::StreamView VynCallImpl::streamFor(const VynCallRenderSink* sink) {
    draxel::FastScopedLock lock(sinkLock_);
    StreamView view;
    for (int stream = 0; stream < 3; ++stream) {
        if (streamSinks_[stream].get() == sink) {
            view.stream = static_cast<VynStreamTypeEnum::VynStreamType>(stream);
            break;
        }
    }
    view.app = appSinks_[view.stream];
    return view;
}

// Delivers one frame in one of two ways: unchanged with the engine's own geometry, or cropped and
// converted into buffer_ as 32-bit pixels. The last crop rectangle and the converted pixels are
// kept in this adapter between frames, so each stream's adapter has its own.
void VynCallImpl::VynCallRenderSink::render(Draxel::media::rtp::MediaFormat* format, const void* buffer,
                                            unsigned size) {
    try {
        // Locking the weak reference keeps the call alive until this frame is done. If the call is
        // already gone, the frame is dropped.
        const auto engine = engine_.lock();
        if (!engine || format == nullptr || format->mediaType != Draxel::media::rtp::MediaType_Video) return;
        const StreamView view = engine->streamFor(this);
        // A plain cast, so the stream and render type enums must keep the same numbering;
        // reordering one of them would label frames with the wrong stream.
        const auto renderType = static_cast<VynRenderTypeEnum::VynRenderType>(view.stream);
        // Conversion is needed only if the application asked for ARGB8888 and the frame's pixel
        // format is not 2. Any other combination passes the engine's buffer straight through with
        // its original size and crop, and leaves buffer_ untouched.
        if (view.app.layout != VynVideoLayoutEnum::ARGB8888 || format->pixelFormat == 2) {
            if (view.app.sink) {
                view.app.sink->render(renderType, view.app.layout, format->width, format->height, format->cropTop,
                                      format->cropLeft, format->cropBottom, format->cropRight,
                                      reinterpret_cast<std::uint64_t>(buffer), size);
            }
            return;
        }
        // Widened to signed 64 bits so that the comparisons with the crop edges below stay signed,
        // and a negative edge cannot turn into a large unsigned number.
        const std::int64_t width = format->width;
        const std::int64_t height = format->height;
        // Crop edges are inclusive, so in a frame 640 wide the last valid cropRight is 639.
        // Requiring left <= right and top <= bottom means at least one pixel remains, and a zero
        // or negative width or height cannot pass. The unsigned casts below rely on this.
        const bool inside = format->cropLeft >= 0 && format->cropLeft <= format->cropRight &&
                            format->cropRight < width && format->cropTop >= 0 &&
                            format->cropTop <= format->cropBottom && format->cropBottom < height;
        const char* name = streamName(view.stream);
        if (!inside || buffer == nullptr) {
            DLOG_WARNING(kLog, "Unknown buffer size (" << name << ") " << (format->pixelFormat == 1 ? "I420" : "VHYUV")
                                                       << ": buffer=" << buffer << ", bufferSize=" << size << ", "
                                                       << format->width << "x" << format->height);
            return;
        }
        const auto frameWidth = static_cast<std::uint32_t>(width);
        const auto frameHeight = static_cast<std::uint32_t>(height);
        // The buffer's size decides the layout, not format->pixelFormat, which only selects log
        // texts from here on. YUV420 is tested first and wins if both checks would accept the
        // size.
        const bool yuv420 = checkYUV420BufferSize(size, frameWidth, frameHeight) != 0;
        const bool harlund = !yuv420 && checkHarlundBufferSize(size, frameWidth, frameHeight) != 0;
        // Compares the crop with that of the last conversion. The test for an empty buffer_ makes
        // the first frame count as changed, even if its crop equals the initial field values.
        const bool sameRectangle = format->cropTop == cropTop_ && format->cropBottom == cropBottom_ &&
                                   format->cropLeft == cropLeft_ && format->cropRight == cropRight_ && !buffer_.empty();
        if (!yuv420 && !harlund) {
            DLOG_WARNING(kLog, "Unknown buffer size (" << name << ") " << (format->pixelFormat == 1 ? "I420" : "VHYUV")
                                                       << ": buffer=" << buffer << ", bufferSize=" << size << ", "
                                                       << frameWidth << "x" << frameHeight);
            // Only a frame of the known rectangle hands the last conversion
            // again: a size that matches no layout never sizes the buffer.
            if (!sameRectangle) return;
        } else {
            if (!sameRectangle) {
                cropTop_ = format->cropTop;
                cropBottom_ = format->cropBottom;
                cropLeft_ = format->cropLeft;
                cropRight_ = format->cropRight;
                // Inclusive edges need the extra 1: columns 10 to 329 give 329 - 10 + 1 = 320
                // pixels.
                const auto outWidth = static_cast<std::uint32_t>(cropRight_ - cropLeft_ + 1);
                const auto outHeight = static_cast<std::uint32_t>(cropBottom_ - cropTop_ + 1);
                const auto stream = view.stream;
                // The size property needs update access, so the change is posted rather than made
                // on the rendering thread. The lambda captures plain values and not this adapter,
                // which may have been replaced by the time it runs.
                engine->post("VynCallImpl::setVideoSize", [stream, outWidth, outHeight](VynCallImpl& self) {
                    self.setVideoSize(stream, outWidth, outHeight);
                });
                // One 32-bit element per output pixel. The cast to size_t comes before the
                // multiplication so that the product is computed at that width; 320 x 240 gives
                // 76800 elements. Frames with an unchanged rectangle reuse the allocation.
                buffer_.assign(static_cast<std::size_t>(outWidth) * outHeight, 0u);
            }
            // The full frame size goes to the converter along with the rectangle: the source
            // offsets depend on the whole frame, while the output holds only the cropped part.
            const VideoCropRect rectangle{cropTop_, cropBottom_, cropLeft_, cropRight_};
            const auto* data = static_cast<const std::uint8_t*>(buffer);
            if (yuv420) {
                convertYUV420toARGB8888(buffer_.data(), data, &rectangle, frameWidth, frameHeight);
                // A mismatch between the announced pixel format and the layout found from the size
                // is only logged; the frame has already been converted by its size.
                if (format->pixelFormat != 1) {
                    DLOG_DEBUG(kLog, "Buffer size mismatch (" << name << ") VHYUV: " << buffer << ", " << size << ", "
                                                              << frameWidth << "x" << frameHeight);
                }
            } else {
                convertHarlundtoARGB8888(buffer_.data(), data, &rectangle, frameWidth, frameHeight);
                if (format->pixelFormat != 4) {
                    DLOG_DEBUG(kLog, "Buffer size mismatch (" << name << ") I420: " << buffer << ", " << size << ", "
                                                              << frameWidth << "x" << frameHeight);
                }
            }
        }
        if (view.app.sink) {
            // The output is already cropped, so it is described as a whole frame starting at 0,0
            // with inclusive far edges. A crop of columns 10 to 329 and rows 20 to 259 is passed
            // as 320 x 240 with bottom 239 and right 319, and 320 * 240 * 4 = 307200 bytes.
            view.app.sink->render(renderType, view.app.layout, cropRight_ - cropLeft_ + 1, cropBottom_ - cropTop_ + 1,
                                  0, 0, cropBottom_ - cropTop_, cropRight_ - cropLeft_,
                                  reinterpret_cast<std::uint64_t>(buffer_.data()),
                                  static_cast<std::uint32_t>(buffer_.size() * sizeof(std::uint32_t)));
        }
    } catch (const std::exception& e) {
        // Standard exceptions, whether from the conversion or the application's sink, are logged
        // here and not passed on to the engine code that called render().
        DLOG_ERROR(kLog, "Rendering a frame failed: " << e.what());
    }
}

// Publishes a stream's picture size as a property change. It must run with update access, which is
// why render() posts it.
void VynCallImpl::setVideoSize(VynStreamTypeEnum::VynStreamType stream, std::uint32_t width, std::uint32_t height) {
    EnsureUpdateAccess(true);
    const auto current = stream == VynStreamTypeEnum::Remote  ? getRemoteVideoSize()
                         : stream == VynStreamTypeEnum::Share ? getRemotePresoVideoSize()
                                                              : getSelfVideoSize();
    // render() posts whenever the crop rectangle changes, even if it merely moved. A moved
    // rectangle of equal size ends here, so listeners hear of real size changes only.
    if (current && current->getWidth() == width && current->getHeight() == height) return;
    // A new object is built for each change instead of editing the current one, so code still
    // holding the earlier object keeps consistent values. It is stored before the fire call, so
    // that listeners read the new size.
    auto size = std::make_shared<VynVideoSizeImpl>(getFactory());
    size->setWidth(width);
    size->setHeight(height);
    switch (stream) {
        case VynStreamTypeEnum::Remote:
            VynCallBaseImpl::setRemoteVideoSize(size);
            fireRemoteVideoSize();
            break;
        case VynStreamTypeEnum::Share:
            VynCallBaseImpl::setRemotePresoVideoSize(size);
            fireRemotePresoVideoSize();
            break;
        default:
            VynCallBaseImpl::setSelfVideoSize(size);
            fireSelfVideoSize();
            break;
    }
}

// ---- Statistics.

namespace {

// Shared by the video and share getters, whose records have the same frame fields. The frame rates
// are narrowed to float to fit the setters.
void setFrameValues(VynVideoStatisticsImpl& statistics, const Draxel::media::rtp::VideoStatistics& record) {
    statistics.setReceiveFrameWidth(record.receiveFrameWidth);
    statistics.setReceiveFrameHeight(record.receiveFrameHeight);
    statistics.setReceivedFramesPerSecond(static_cast<float>(record.receivedFramesPerSecond));
    statistics.setTransmitFrameWidth(record.transmitFrameWidth);
    statistics.setTransmitFrameHeight(record.transmitFrameHeight);
    statistics.setTransmittedFramesPerSecond(static_cast<float>(record.transmittedFramesPerSecond));
}

}  // namespace

// Builds a new object on every call from the engine's cached properties, without queueing a task.
// The result is null if common media is not initialised, the properties are missing or there is no
// audio record, so callers must check it.
std::shared_ptr<VynAudioStatistics> VynCallImpl::getAudioStatistics() const {
    EnsureUpdateAccess(true);
    const auto props = isCommonMediaInitialized() ? media_->getCachedProps() : nullptr;
    const auto record = props ? props->GetMivexAudioStatistics() : nullptr;
    if (!record) return nullptr;
    auto statistics = std::make_shared<VynAudioStatisticsImpl>(getFactory());
    fillMediaStatistics(getFactory(), statistics.get(), record);
    return statistics;
}

// Follows the same null rules as the audio getter, then adds the frame sizes and rates that audio
// does not have.
std::shared_ptr<VynVideoStatistics> VynCallImpl::getVideoStatistics() const {
    EnsureUpdateAccess(true);
    const auto props = isCommonMediaInitialized() ? media_->getCachedProps() : nullptr;
    const auto record = props ? props->GetMivexVideoStatistics() : nullptr;
    if (!record) return nullptr;
    auto statistics = std::make_shared<VynVideoStatisticsImpl>(getFactory());
    fillMediaStatistics(getFactory(), statistics.get(), record);
    setFrameValues(*statistics, *record);
    return statistics;
}

std::shared_ptr<VynVideoStatistics> VynCallImpl::getShareStatistics() const {
    EnsureUpdateAccess(true);
    const auto props = isCommonMediaInitialized() ? media_->getCachedProps() : nullptr;
    const auto record = props ? props->GetMivexShareStatistics() : nullptr;
    if (!record) return nullptr;
    auto statistics = std::make_shared<VynVideoStatisticsImpl>(getFactory());
    fillMediaStatistics(getFactory(), statistics.get(), record);
    setFrameValues(*statistics, *record);
    return statistics;
}

// ---- Outgoing mute.

namespace {

// The pending state a mute request moves an outgoing stream to: muting from
// unmuted or unmuting, unmuting from muting or muted; false for any other
// request (already there).
bool nextOutMuteState(bool mute, int state, Mute::VynMuteState& next) {
    if (mute && (state == Mute::Unmuted || state == Mute::Unmuting)) {
        next = Mute::Muting;
        return true;
    }
    if (!mute && (state == Mute::Muting || state == Mute::Muted)) {
        next = Mute::Unmuting;
        return true;
    }
    return false;
}

}  // namespace

// Muting goes through two steps: the pending state is set here, and handleMute() later settles it.
// From Unmuted, muteAudioOut(true) gives Muting and then Muted; a second muteAudioOut(true) in
// between is ignored, while muteAudioOut(false) is accepted and gives Unmuting.
void VynCallImpl::muteAudioOut(bool mute) {
    Mute::VynMuteState next = Mute::Unmuted;
    if (!nextOutMuteState(mute, audioOutMuteState_.load(), next)) {
        DLOG_WARNING(kLog, "Ignoring audio out mute request due to state mismatch.");
        return;
    }
    // The copy moves at once, so that a second request sees the pending state.
    audioOutMuteState_ = next;
    post("VynCallImpl::setAudioOutMuteState", [next](VynCallImpl& self) { self.setAudioOutMuteState(next); });
    queue("VynCallImpl::handleMute", [this, mute] { handleMute(true, mute); });
}

void VynCallImpl::muteVideoOut(bool mute) {
    // The video policy applies only while there is a current call. Without one, the request goes
    // through even if video control is disabled.
    if (currentCall() && !videoControlEnabled_.load()) {
        DLOG_WARNING(kLog, "Ignoring video out mute request due to video policy limitation.");
        return;
    }
    Mute::VynMuteState next = Mute::Unmuted;
    if (!nextOutMuteState(mute, videoOutMuteState_.load(), next)) {
        DLOG_WARNING(kLog, "Ignoring video out mute request due to state mismatch.");
        return;
    }
    videoOutMuteState_ = next;
    post("VynCallImpl::setVideoOutMuteState", [next](VynCallImpl& self) { self.setVideoOutMuteState(next); });
    queue("VynCallImpl::handleMute", [this, mute] { handleMute(false, mute); });
}

void VynCallImpl::muteAudioIn(bool /*mute*/) {}
void VynCallImpl::muteVideoIn(bool /*mute*/) {}

// Second half of a mute request, run as a queued task. The engine is told only while the call is
// connecting or connected, but the state is settled in every case; otherwise a request made
// outside a call would stay at Muting or Unmuting.
void VynCallImpl::handleMute(bool audio, bool mute) {
    const int state = callState_.load();
    if (isCommonMediaInitialized() && (state == State::Connecting || state == State::Connected)) {
        if (audio) {
            media_->MuteAudio(mute);
        } else {
            media_->MuteVideo(mute);
        }
    }
    const Mute::VynMuteState applied = mute ? Mute::Muted : Mute::Unmuted;
    // Two places are updated: the member that the next request is checked against, at once, and
    // the published property, through a posted task.
    if (audio) {
        audioOutMuteState_ = applied;
        post("VynCallImpl::setAudioOutMuteState", [applied](VynCallImpl& self) { self.setAudioOutMuteState(applied); });
    } else {
        videoOutMuteState_ = applied;
        post("VynCallImpl::setVideoOutMuteState", [applied](VynCallImpl& self) { self.setVideoOutMuteState(applied); });
    }
}

// ---- Hold and resume: queued like every other media call.

void VynCallImpl::holdAudio() {
    queue("VynCallImpl::holdAudio", [this] {
        // Tested inside the task and not in holdAudio(), because media may be started or torn down
        // by tasks that run between the request and this point.
        if (!isCommonMediaInitialized()) return;
        media_->StopTxAudio(nullptr);
        media_->StopRxAudio(nullptr);
    });
}

void VynCallImpl::resumeAudio() {
    queue("VynCallImpl::resumeAudio", [this] {
        if (!isCommonMediaInitialized()) return;
        media_->StartTxAudio(nullptr);
        media_->StartRxAudio(nullptr);
    });
}

// ---- Self view and cameras.

void VynCallImpl::startSelfView() {
    queue(kHandleSelfViewStart, [this] { handleSelfView(true); });
}

void VynCallImpl::stopSelfView() {
    queue(kHandleSelfViewStop, [this] { handleSelfView(false); });
}

// Starts or stops the local preview and decides whether common media is needed for it. Each
// direction gives way to a later request of the same kind: for start, stop, start the first start
// is skipped, the stop runs, and the last start takes effect.
void VynCallImpl::handleSelfView(bool start) {
    if (start) {
        if (taskQueue_->contains(kHandleSelfViewStart)) {
            DLOG_DEBUG(kLog, "Skipping redundant handleSelfView");
            return;
        }
        // A call that already has media is reused; otherwise media is brought up just for the
        // preview. selfViewMedia_ then records that the preview is on, which the stop branch
        // needs.
        if (callMedia_ || handleCommonMedia(selfViewMedia_)) {
            selfViewMedia_ = true;
            media_->StartSelfView();
        } else {
            DLOG_ERROR(kLog, "OnInit failed before starting self view");
        }
        return;
    }
    if (taskQueue_->contains(kHandleSelfViewStop)) {
        DLOG_DEBUG(kLog, "Skipping redundant handleSelfView");
        return;
    }
    if (selfViewMedia_) {
        media_->StopSelfView();
        // Media is shut down only if no call is using it. During a call, just the preview stops
        // and the sinks stay registered.
        if (!callMedia_) clearMediaSinksAndTerm();
    }
    selfViewMedia_ = false;
}

// Picks the starting camera and publishes whether switching is possible. It uses media_ without a
// check, so common media must be initialised first.
void VynCallImpl::initCameraSettings() {
    ICommonMedia::ErrorPtr error;
    const auto devices = media_->EnumAllDevice(kVideoCapture, &error);
    if (!devices) {
        DLOG_ERROR(kLog, "Error polling for available video capture devices: " << describe(error));
        return;
    }
    const std::size_t count = devices->size();
    post("VynCallImpl::setCanSwitchCamera",
         [count](VynCallImpl& self) { self.VynCallBaseImpl::setCanSwitchCamera(count >= 2); });
    // With two or more devices the second, index 1, is treated as the front camera;
    // handleSwitchCamera() makes the same assumption when it compares names. A single camera is
    // used at index 0.
    if (count >= 2) {
        setVideoCaptureDevice(1);
    } else if (count == 1) {
        setVideoCaptureDevice(0);
    } else {
        DLOG_ERROR(kLog, "Could not find any camera.");
    }
}

// Looks up the device name by index and selects it. isFrontCamera becomes true only if both steps
// succeed, so a missing name or a refused device is published as false.
void VynCallImpl::setVideoCaptureDevice(int index) {
    bool front = false;
    ICommonMedia::ErrorPtr error;
    const auto name = media_->EnumDevice(kVideoCapture, index, &error);
    if (!name || name->empty()) {
        DLOG_ERROR(kLog, "Error getting front facing camera: " << describe(error));
    } else if (media_->SetDevice(kVideoCapture, name->c_str(), &error)) {
        front = true;
    } else {
        DLOG_ERROR(kLog, "Error initializing to front camera: " << describe(error));
    }
    if (!front) DLOG_ERROR(kLog, "Could not find front camera, defaulting to first available video capture device");
    post("VynCallImpl::setIsFrontCamera",
         [front](VynCallImpl& self) { self.VynCallBaseImpl::setIsFrontCamera(front); });
}

void VynCallImpl::switchCamera() {
    DLOG_DEBUG(kLog, "switchCamera entry");
    queue("VynCallImpl::handleSwitchCamera()", [this] { handleSwitchCamera(); });
    DLOG_DEBUG(kLog, "switchCamera exit");
}

void VynCallImpl::handleSwitchCamera() {
    DLOG_DEBUG(kLog, "handleSwitchCamera entry");
    if (!isCommonMediaInitialized()) {
        DLOG_WARNING(kLog, "Common media is not initialized, ignoring switch camera");
        DLOG_DEBUG(kLog, "handleSwitchCamera exit");
        return;
    }
    ICommonMedia::ErrorPtr error;
    const auto devices = media_->EnumAllDevice(kVideoCapture, &error);
    if (!devices) {
        DLOG_ERROR(kLog, "Error getting device list: " << describe(error));
    } else {
        const auto device = media_->SwitchToNextDevice(kVideoCapture, &error);
        if (!device) {
            DLOG_ERROR(kLog, "Error switching to next video capture device: " << describe(error));
        } else {
            bool front = true;
            // The second device in the list counts as the front camera, so the name after
            // switching is compared with that entry. With fewer than two devices the value stays
            // true, matching what initCameraSettings() publishes for a single camera.
            if (devices->size() >= 2) front = device->getName() == *std::next(devices->begin());
            post("VynCallImpl::setIsFrontCamera",
                 [front](VynCallImpl& self) { self.VynCallBaseImpl::setIsFrontCamera(front); });
        }
    }
    post("VynCallImpl::setCameraSwitched", [](VynCallImpl& self) { self.setCameraSwitched(true); });
    DLOG_DEBUG(kLog, "handleSwitchCamera exit");
}

// ---- Orientation.

void VynCallImpl::setOrientation(VynOrientationEnum::VynOrientation orientation) {
    EnsureUpdateAccess(true);
    // Setting the current value again stops here, so it queues no task and does not restart the
    // self view.
    if (orientation == getOrientation()) return;
    VynCallBaseImpl::setOrientation(orientation);
    orientation_ = orientation;
    queue(kHandleOrientation, [this, orientation] { handleOrientation(orientation); });
}

void VynCallImpl::handleOrientation(VynOrientationEnum::VynOrientation orientation) {
    // This task has already left the queue, so a hit means that a newer orientation is waiting.
    // Skipping saves a needless self view restart, and the newer task applies its own value.
    if (taskQueue_->contains(kHandleOrientation)) {
        DLOG_DEBUG(kLog, "Skipping redundant orientation change.");
        return;
    }
    std::int32_t capture = 0;
    // For example, orientation 3 maps to capture 2 and so to (2 - 1) * 90 = 90 degrees, while
    // orientation 2 maps to capture 3 and 180 degrees.
    for (unsigned i = 0; i < cOrientationMapItems; ++i) {
        if (aOrientationMapItems[i].orientation == orientation) {
            capture = aOrientationMapItems[i].capture;
            break;
        }
    }
    if (!isCommonMediaInitialized()) return;
    // The map's capture codes 1 to 4 are the engine's four rotations in
    // quarter turns; 0 (no match) is the unrotated capture.
    const auto captureOrientation =
        static_cast<ICommonMedia::DeviceOrientation>(capture >= 1 && capture <= 4 ? (capture - 1) * 90 : 0);
    const auto props = media_->getCachedProps();
    // A running self view is stopped around the change and started again afterwards, so the
    // orientation is set while it is off. If it was not enabled it must not be started here, hence
    // the check first.
    if (props && props->IsSelfViewEnabled()) {
        media_->StopSelfView();
        media_->SetCaptureOrientation(captureOrientation);
        media_->StartSelfView();
    } else {
        media_->SetCaptureOrientation(captureOrientation);
    }
    // The property was stored in setOrientation(), but listeners are notified only now, after the
    // engine has received the matching capture orientation.
    post("VynCallImpl::fireOrientation", [](VynCallImpl& self) { self.fireOrientation(); });
}

// ---- DTMF and screen resolution.

void VynCallImpl::sendDTMF(const std::string& digits) {
    DLOG_DEBUG(kLog, "sendDTMF entry");
    // The digits are captured by value because the caller's string may be gone when the task runs.
    queue("VynCallImpl::handleAddDigits()", [this, digits] { handleAddDigits(digits); });
    DLOG_DEBUG(kLog, "sendDTMF exit");
}

void VynCallImpl::handleAddDigits(const std::string& digits) {
    DLOG_DEBUG(kLog, "handleAddDigits entry");
    // Checked when the task runs, not when sendDTMF() is called. Digits that arrive in any other
    // state are dropped with a warning and are not kept for later.
    if (isCommonMediaInitialized() && callState_.load() == State::Connected) {
        media_->AddDTMFDigits(digits.c_str());
        queue("VynCallImpl::handleDoDTMF()", [this] { handleDoDTMF(); });
    } else {
        DLOG_WARNING(kLog,
                     "Either common media is not initialized, or service is not in connected state, ignoring DTMF "
                     "digits");
    }
    DLOG_DEBUG(kLog, "handleAddDigits exit");
}

// Performs one sending step and queues itself again while digits remain. Working in steps instead
// of a loop lets other waiting tasks, such as a mute, run between them.
void VynCallImpl::handleDoDTMF() {
    DLOG_DEBUG(kLog, "handleDoDTMF entry");
    media_->DoDTMF();
    // Pauses between steps so that requeueing does not spin. The pause takes place inside the
    // task, so the whole queue waits with it.
    draxel::Thread::sleep(1);
    const auto props = media_->getCachedProps();
    if (props && props->IsDTMFInQueue()) queue("VynCallImpl::handleDoDTMF()", [this] { handleDoDTMF(); });
    DLOG_DEBUG(kLog, "handleDoDTMF exit");
}

void VynCallImpl::setScreenResolution(int type, unsigned int width, unsigned int height) {
    DLOG_DEBUG(kLog, "setScreenResolution entry");
    queue("VynCallImpl::handleSetScreenResolution()",
          [this, type, width, height] { handleSetScreenResolution(type, width, height); });
    DLOG_DEBUG(kLog, "setScreenResolution exit");
}

void VynCallImpl::handleSetScreenResolution(int /*type*/, unsigned width, unsigned height) {
    // Without initialised media the values are dropped here and not remembered, so the caller has
    // to send them again later.
    if (isCommonMediaInitialized()) media_->SetScreenResolution(static_cast<int>(width), static_cast<int>(height));
}

// ---- Media notices.

void VynCallImpl::OnRequestDTMFDigit(const char* digit) {
    DLOG_INFO(kLog, "OnRequestDTMFDigit");
    // The text is copied before posting, since the engine's pointer need not stay valid until the
    // posted function runs. A null pointer becomes an empty string.
    const std::string text = digit != nullptr ? digit : "";
    post("VynCallImpl::setSentDTMF", [text](VynCallImpl& self) { self.setSentDTMF(text); });
}

// The incoming video state follows the engine's notices: audio only and a stopped video stream
// both publish Muted, and OnStartVideoReceive() publishes Unmuted.
void VynCallImpl::OnAudioOnly() {
    DLOG_INFO(kLog, "OnAudioOnly");
    post("VynCallImpl::setVideoInMuteState(Muted)", [](VynCallImpl& self) { self.setVideoInMuteState(Mute::Muted); });
}

void VynCallImpl::OnStopReceiveVideo() {
    DLOG_INFO(kLog, "OnStopReceiveVideo");
    post("VynCallImpl::setVideoInMuteState(Muted)", [](VynCallImpl& self) { self.setVideoInMuteState(Mute::Muted); });
}

void VynCallImpl::OnStartVideoReceive() {
    DLOG_INFO(kLog, "OnStartVideoReceive");
    post("VynCallImpl::setVideoInMuteState(Unmuted)",
         [](VynCallImpl& self) { self.setVideoInMuteState(Mute::Unmuted); });
}

// The presentation stream has its own active flag, so starting or stopping it leaves the mute
// state of the main incoming video unchanged.
void VynCallImpl::OnStartVideoPresoReceive() {
    DLOG_INFO(kLog, "OnStartVideoPresoReceive");
    post("VynCallImpl::setRemotePresoVideoActive( true )",
         [](VynCallImpl& self) { self.setRemotePresoVideoActive(true); });
}

void VynCallImpl::OnStopReceiveVideoPreso() {
    DLOG_INFO(kLog, "OnStopReceiveVideoPreso");
    post("VynCallImpl::setRemotePresoVideoActive( false )",
         [](VynCallImpl& self) { self.setRemotePresoVideoActive(false); });
}

}  // namespace DraxelUnified
