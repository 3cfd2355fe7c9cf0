#pragma once
// The guest-call service (type id 100001) as the module registers it. Until
// the call engine is built, VynCallImpl holds the generated base's properties
// and its commands do nothing.
//
// Threads: like every bound business object, construction and every accessor
// on the services dispatcher thread.

#include <memory>
#include <string>

#include "queltocservice/VynCallBaseImpl.h"

namespace DraxelUnified {

class UnifiedFactory;

class VynCallImpl : public VynCallBaseImpl {
public:
    explicit VynCallImpl(std::shared_ptr<UnifiedFactory> factory);

    void startCall() override {}
    void endCall() override {}
    void startSelfView() override {}
    void stopSelfView() override {}
    void switchCamera() override {}
    void cancelAutoCallAfterSecs() override {}
    void sendDTMF(const std::string& /*digits*/) override {}
    void setSelfRenderSink(std::shared_ptr<VynRenderSink> /*sink*/,
                           VynVideoLayoutEnum::VynVideoLayout /*layout*/) override {}
    void setRemoteRenderSink(std::shared_ptr<VynRenderSink> /*sink*/,
                             VynVideoLayoutEnum::VynVideoLayout /*layout*/) override {}
    void setRemotePresoRenderSink(std::shared_ptr<VynRenderSink> /*sink*/,
                                  VynVideoLayoutEnum::VynVideoLayout /*layout*/) override {}
    void setScreenResolution(int /*type*/, unsigned int /*width*/, unsigned int /*height*/) override {}
    void updateNetworkStatus(VynNetworkStatusEnum::VynNetworkStatus /*status*/) override {}
    void registerAutoCallCallback(std::shared_ptr<VynAutoCallCallback> /*callback*/) override {}
    void unregisterAutoCallCallback(std::shared_ptr<VynAutoCallCallback> /*callback*/) override {}
    void holdAudio() override {}
    void resumeAudio() override {}
    void muteAudioOut(bool /*mute*/) override {}
    void muteVideoOut(bool /*mute*/) override {}
    void muteAudioIn(bool /*mute*/) override {}
    void muteVideoIn(bool /*mute*/) override {}
};

}  // namespace DraxelUnified

// Module entry: registers the guest-call service under 100001.
extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
