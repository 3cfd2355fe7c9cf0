// The media facade's devices, render sinks and self view.

#include <cstring>

#include "commonmedia/CommonMedia.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

struct DeviceTypeName {
    const char* name;
    DeviceType type;
};

// The names callers pass as deviceType. They are compared with strcmp, so case matters.
const DeviceTypeName kDeviceTypes[] = {
    {"audioCapture", AudioCapture},
    {"audioPlayout", AudioPlayout},
    {"videoCapture", VideoCapture},
};

// Passing null to a %s format is undefined, so traces go through this; SetDevice also uses it to
// turn a null device name into an empty one.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Leaves type unset when it returns false, so callers must not read it then.
bool CommonMedia::GetDeviceType(const char* name, DeviceType& type) {
    if (name == nullptr) {
        return false;
    }
    for (const DeviceTypeName& entry : kDeviceTypes) {
        if (std::strcmp(entry.name, name) == 0) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// The variant for the enumeration calls, which report a bad type through error. GetDevice and
// SetDevice use the plain lookup and return null for a bad type without setting an error.
bool CommonMedia::GetDeviceTypeError(const char* name, DeviceType& type, ErrorPtr* error) {
    if (GetDeviceType(name, type)) {
        return true;
    }
    if (error != nullptr) {
        *error = createCommonMediaError(CommonMediaInvalidDeviceType);
    }
    return false;
}

// Success implies that the engine exists; GetDevice relies on this when it uses the engine without
// a check of its own.
bool CommonMedia::getDeviceList(DeviceType type, std::list<std::string>& list, MivexError& error) {
    if (!engine) {
        error.set(kMivexInvalidState, "no engine");
        return false;
    }
    return engine->getDeviceList(type, list, &error);
}

// Returns the member list itself, so changes made through the reference persist. Types other than
// the two audio ones share the camera list.
std::list<_cm_deviceMapping>& CommonMedia::getCachedDeviceList(DeviceType type) {
    switch (type) {
        case AudioCapture:
            return audioCaptureDevices;
        case AudioPlayout:
            return audioPlayoutDevices;
        default:
            return videoCaptureDevices;
    }
}

// The first entry with the name wins; null if there is none. The pointer belongs to the cached
// entry and is valid only until that entry is changed or removed.
const char* CommonMedia::getDevicePathByName(DeviceType type, const std::string& name) {
    for (const _cm_deviceMapping& mapping : getCachedDeviceList(type)) {
        if (mapping.name == name) {
            return mapping.path.c_str();
        }
    }
    return nullptr;
}

// Finds the engine's selected device in a fresh device list. Returns null if the type is unknown,
// the list is unavailable or the selection is not in the list.
std::shared_ptr<ICommonMedia::SelectedDevice> CommonMedia::GetDevice(const char* deviceType, ErrorPtr* /*error*/) {
    CM_TRACE("GetDevice entered, deviceType=%s", orEmpty(deviceType));
    DeviceType type;
    if (!GetDeviceType(deviceType, type)) {
        return nullptr;
    }
    std::list<std::string> list;
    MivexError engineError;
    if (!getDeviceList(type, list, engineError)) {
        return nullptr;
    }
    const std::string selected = engine->getSelectedDevice(type);
    std::shared_ptr<SelectedDevice> result;
    int index = 0;
    for (const std::string& name : list) {
        if (name == selected) {
            // The number counts from zero: the second of three devices is reported as number 1
            // with a maximum of 3. With duplicate names the last one stands.
            result = std::make_shared<CommonMediaSelectedDevice>(name, index, static_cast<int>(list.size()));
        }
        ++index;
    }
    // Runs until a selected camera is found for the first time, and then marks the self view as
    // waiting to start. Later calls skip it, so the mark is not set here again.
    if (type == VideoCapture && !cameraKnown) {
        cameraKnown = result != nullptr;
        selfViewStartPending = cameraKnown;
    }
    if (result) {
        CM_TRACE("GetDevice(device name, selected device=%s, device number=%d, max device=%d).",
                 result->getName().c_str(), result->getDeviceNumber(), result->getDeviceNumberMax());
    } else {
        CM_TRACE("GetDevice(No device found).");
    }
    return result;
}

std::shared_ptr<ICommonMedia::SelectedDevice> CommonMedia::SetDevice(const char* deviceType, const char* deviceName,
                                                                     ErrorPtr* error) {
    CM_TRACE("CommonMedia::SetDevice( type=%s, name=%s.", orEmpty(deviceType), orEmpty(deviceName));
    DeviceType type;
    if (!GetDeviceType(deviceType, type) || !engine) {
        return nullptr;
    }
    MivexError engineError;
    if (!engine->selectDevice(type, orEmpty(deviceName), &engineError)) {
        assignEngineError(error, engineError);
        return nullptr;
    }
    // Reads the selection back from the engine instead of trusting the requested name. It has to
    // precede the test below, since it may be what sets cameraKnown and selfViewStartPending.
    auto result = GetDevice(deviceType, error);
    // Starts a self view that was requested before a camera was known. StartSelfView clears the
    // pending mark, so later camera changes do not start it again from here.
    if (type == VideoCapture && selfViewEnabled && selfViewStartPending && cameraKnown) {
        StartSelfView();
    }
    return result;
}

std::shared_ptr<std::list<std::string>> CommonMedia::EnumAllDeviceOfType(DeviceType type, ErrorPtr* error) {
    auto list = std::make_shared<std::list<std::string>>();
    MivexError engineError;
    if (!getDeviceList(type, *list, engineError)) {
        assignEngineError(error, engineError);
        return nullptr;
    }
    return list;
}

std::shared_ptr<std::list<std::string>> CommonMedia::EnumAllDevice(const char* deviceType, ErrorPtr* error) {
    CM_TRACE("EnumAllDevice entered, deviceType=%s", orEmpty(deviceType));
    DeviceType type;
    if (!GetDeviceTypeError(deviceType, type, error)) {
        return nullptr;
    }
    return EnumAllDeviceOfType(type, error);
}

std::shared_ptr<std::string> CommonMedia::EnumDevice(const char* deviceType, int index, ErrorPtr* error) {
    CM_TRACE("EnumDevice entered, deviceType=%s", orEmpty(deviceType));
    DeviceType type;
    if (!GetDeviceTypeError(deviceType, type, error)) {
        return nullptr;
    }
    auto list = EnumAllDeviceOfType(type, error);
    // An index out of range returns null without setting an error; only a bad type or a failed
    // listing does that.
    if (!list || index < 0 || index >= static_cast<int>(list->size())) {
        return nullptr;
    }
    auto it = list->begin();
    std::advance(it, index);
    return std::make_shared<std::string>(*it);
}

// Moves to the device after the selected one and wraps at the end: with A, B, C and C selected, A
// is next. With fewer than two devices the current one is returned unchanged.
std::shared_ptr<ICommonMedia::SelectedDevice> CommonMedia::SwitchToNextDevice(const char* deviceType, ErrorPtr* error) {
    CM_TRACE("SwitchToNextDevice entered, deviceType=%s", orEmpty(deviceType));
    auto list = EnumAllDevice(deviceType, error);
    if (!list) {
        return nullptr;
    }
    auto result = GetDevice(deviceType, error);
    if (!result || list->size() < 2) {
        return result;
    }
    auto it = std::find(list->begin(), list->end(), result->getName());
    // The name comes from a second listing inside GetDevice, so it can be absent here if the
    // devices changed in between. The current device is then returned along with an error.
    if (it == list->end()) {
        if (error != nullptr) {
            *error = createCommonMediaError(CommonMediaUnknownError);
        }
        return result;
    }
    ++it;
    const std::string next = it == list->end() ? list->front() : *it;
    return SetDevice(deviceType, next.c_str(), error);
}

// Handed straight to the engine and not remembered, so a call made without an engine has no
// effect.
void CommonMedia::SetLocalRenderSink(RenderSink* sink, MediaFormat* format) {
    if (engine) {
        engine->setLocalRenderSink(sink, format);
    }
}

void CommonMedia::SetRemoteRenderSink(RenderSink* sink, MediaFormat* format) {
    // Applied at once only if video is being received; the sink and a copy of the format are
    // stored in either case. The stored sink is a plain pointer, so its owner must keep it valid
    // until it is replaced.
    if (videoRx && videoSession) {
        CM_TRACE("setting renderSink on the videoSession\n");
        videoSession->setRenderSink(sink, format);
    }
    remoteRenderSink = sink;
    remoteFormat = format != nullptr ? *format : MediaFormat();
}

void CommonMedia::SetRemotePresoRenderSink(RenderSink* sink, MediaFormat* format) {
    bool receiving = false;
    {
        // The mutex protects only the flag and is released before the session is called.
        draxel::ScopedLock lock(mutex);
        receiving = presoRx;
    }
    if (receiving && presoSession) {
        CM_TRACE("setting Preso renderSink on the videoSession");
        presoSession->setRenderSink(sink, format);
    }
    presoRenderSink = sink;
    presoFormat = format != nullptr ? *format : MediaFormat();
}

void CommonMedia::StopRendering() {
    // Checked when the task runs, not when it was posted, so a user who arrived in between keeps
    // the rendering.
    if (usageCount() <= 0 && engine) {
        StopSelfView();
        engine->setLocalRenderSink(nullptr, nullptr);
    }
    CM_TRACE("CommonMedia::Stop rendering exited");
}

void CommonMedia::StartSelfView() {
    CM_TRACE("StartSelfView entered");
    // The wish is recorded even without a known camera, so that SetDevice can start the view once
    // there is one.
    selfViewEnabled = true;
    if (cameraKnown) {
        // Cleared before the attempt, so a failed start is traced and SetDevice does not repeat
        // it.
        selfViewStartPending = false;
        if (engine && !engine->startSelfView()) {
            CM_TRACE("Alert! startSelfView failed");
        }
    }
}

void CommonMedia::StopSelfView() {
    CM_TRACE("StopSelfView entered");
    // Withdraws the wish as well, so that a later SetDevice does not start the view.
    selfViewEnabled = false;
    if (engine && !engine->stopSelfView()) {
        CM_TRACE("Alert! stopSelfView failed");
    }
}

void CommonMedia::SetCaptureOrientation(DeviceOrientation orientation) {
    CM_TRACE("SetCaptureOrientation entered");
    if (engine && !engine->setCaptureOrientation(orientation)) {
        CM_TRACE("Alert! setCaptureOrientation failed");
    }
}

void CommonMedia::GetCaptureOrientation(DeviceOrientation& orientation) {
    // Without an engine the orientation keeps the value the caller put in, so it should be
    // initialised beforehand.
    if (engine && !engine->getCaptureOrientation(orientation)) {
        CM_TRACE("Alert! getCaptureOrientation failed");
    }
}
