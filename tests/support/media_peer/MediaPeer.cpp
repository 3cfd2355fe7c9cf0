// media_peer: the far end of a guest video call in the tests. One media
// facade over our engine, in a process of its own, driven by JSON lines on
// standard input and answering with JSON lines on standard output: the forms
// the loopback guest-call server relays (guest_call_server.py --far-end), so
// every line printed here becomes the client's next wait event.
//
// Usage:
//   media_peer --report <path> [--srtp] [--share] [--log <path>]
//              [--ice --ice-iv <base64> --ice-creds <base64>
//               [--credential-password <text> --credential-salt <text>]]
//              [--lifetime <seconds>]
//
// Input, one JSON object per line:
//   {"action":"offer","sdp":S}     the client's offer (also "reoffer"):
//                                  connects the first time, applies S and
//                                  prints {"event":"answer","sdp":A}
//   {"action":"answer","sdp":S}    the answer to this side's last offer
//   {"action":"keyframe"}          counted
//   {"action":"bye"}               hangs up
//   {"command":C}                  a step of the test, C one of
//       "reoffer"   prints a new offer {"event":"offer","sdp":O}
//       "share"     StartScreenShare ("unshare": StopScreenShare)
//       "mute"      MuteVideo(true) ("unmute": false); the re-INVITE the
//                   facade asks for prints an offer as "reoffer" does
//       "bye"       hangs up and prints {"event":"bye"}
//       "report"    writes the report at once
// Anything else is counted as ignored.
//
// Host mode (default): the facade's host-mode transport on 127.0.0.1. ICE
// mode (--ice): the TURN credentials are those a guest-call server hands a
// client (iv and creds, under the credential password and salt given or the
// built-in ones); the ICE agents are the controlled side and the far end's
// own ICE lines are added to every description it writes, as a guest call's
// far end sends them. The client's descriptions carry no ICE lines, so the
// far end answers the client's checks but never concludes itself.
//
// The report (--report, JSON, rewritten whole after every input line and
// every 100 ms): "state" ("starting", "ready", "connected", "ended",
// "failed"), counts of offers and answers written and key frames asked for,
// per stream ("audio", "video", "presentation") what was received
// ("packets" accepted - authenticated when "secured" -, "lost",
// "unprotectFailures", "malformed", "sent", "receiving", "transmitting"),
// the telephone events received ("dtmf": [{"event", "duration"}]), the floor
// events ("floor": presentation receive and transmit starts and stops, the
// results of share and unshare, "receiving" and "preparingOrSharing"), the
// re-INVITEs asked for, "iceConcluded" and "errors" (texts). Counters of a
// stream keep their last values after the hang-up.
//
// The program ends when its standard input ends (hanging up first), on
// SIGTERM, or after the lifetime (default 900 s).
//
// Threads: the main thread reads standard input; one task thread runs every
// facade call and every task the facade posts; a ticker thread posts the
// periodic report. Output lines are written on the task thread.

#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commonmedia/CommonMedia.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/Thread.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"

using namespace Draxel::media::rtp;

namespace {

struct Options {
    std::string report;
    std::string log;
    bool srtp = false;
    bool share = false;
    bool ice = false;
    std::string iceIv;
    std::string iceCreds;
    std::string credentialPassword;
    std::string credentialSalt;
    unsigned lifetime = 900;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--report") {
            if (!value(options.report)) return false;
        } else if (arg == "--log") {
            if (!value(options.log)) return false;
        } else if (arg == "--srtp") {
            options.srtp = true;
        } else if (arg == "--share") {
            options.share = true;
        } else if (arg == "--ice") {
            options.ice = true;
        } else if (arg == "--ice-iv") {
            if (!value(options.iceIv)) return false;
        } else if (arg == "--ice-creds") {
            if (!value(options.iceCreds)) return false;
        } else if (arg == "--credential-password") {
            if (!value(options.credentialPassword)) return false;
        } else if (arg == "--credential-salt") {
            if (!value(options.credentialSalt)) return false;
        } else if (arg == "--lifetime") {
            if (!value(number)) return false;
            options.lifetime = static_cast<unsigned>(std::stoul(number));
        } else {
            return false;
        }
    }
    return !options.report.empty() && (!options.ice || (!options.iceIv.empty() && !options.iceCreds.empty()));
}

// A step run on the task thread; nothing escapes it.
class StepTask : public ICommonMedia::Task {
public:
    explicit StepTask(std::function<void()> step) : step_(std::move(step)) {}
    void execute() override {
        try {
            step_();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "media_peer: a step failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "media_peer: a step failed\n");
        }
    }

private:
    std::function<void()> step_;
};

// The client's media task thread: first in, first out.
class TaskThread : public ICommonMedia::TaskQueue, public draxel::Runnable {
public:
    TaskThread() = default;
    ~TaskThread() override { stop(); }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    bool start() { return thread_.start(*this) == 0; }
    void addTask(std::shared_ptr<ICommonMedia::Task> task) override {
        draxel::ScopedLock lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
        changed_.signal();
    }
    void post(std::function<void()> step) { addTask(std::make_shared<StepTask>(std::move(step))); }
    // Runs what is queued, then ends the thread.
    void stop() {
        {
            draxel::ScopedLock lock(mutex_);
            stopping_ = true;
            changed_.broadcast();
        }
        if (thread_.isRunning()) {
            (void)thread_.join();
        }
    }
    void run() override {
        for (;;) {
            std::shared_ptr<ICommonMedia::Task> task;
            {
                draxel::ScopedLock lock(mutex_);
                while (tasks_.empty() && !stopping_) {
                    changed_.wait(mutex_);
                }
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task->execute();
        }
    }

private:
    draxel::Mutex mutex_;
    draxel::Condition changed_;
    std::deque<std::shared_ptr<ICommonMedia::Task>> tasks_;  // guarded by mutex_
    bool stopping_ = false;                                  // guarded by mutex_
    draxel::Thread thread_{"PeerTasks"};
};

// Posts a report task every 100 ms until stopped.
class Ticker : public draxel::Runnable {
public:
    explicit Ticker(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~Ticker() override { stop(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    bool start() { return thread_.start(*this) == 0; }
    void stop() {
        {
            draxel::ScopedLock lock(mutex_);
            stopping_ = true;
            changed_.broadcast();
        }
        if (thread_.isRunning()) {
            (void)thread_.join();
        }
    }
    void run() override {
        for (;;) {
            {
                draxel::ScopedLock lock(mutex_);
                if (!stopping_) {
                    (void)changed_.timedWait(mutex_, 100);
                }
                if (stopping_) {
                    return;
                }
            }
            tick_();
        }
    }

private:
    std::function<void()> tick_;
    draxel::Mutex mutex_;
    draxel::Condition changed_;
    bool stopping_ = false;  // guarded by mutex_
    draxel::Thread thread_{"PeerTicker"};
};

class Loopback : public ICommonMedia::SystemMonitor {
public:
    std::string getLocalAddressToUse() override { return "127.0.0.1"; }
    std::string getLocalAddressToUse(const std::string&) override { return "127.0.0.1"; }
};

struct StreamReport {
    ReceiveCounters received;
    int sent = 0;
    bool receiving = false;
    bool transmitting = false;
};

class MediaPeer;

// The facade's callbacks. Counters are atomic: the facade calls them on the
// task thread and on engine threads.
class PeerEvents : public ICommonMedia::RequestEvents, public ICommonMedia::VideoEvents {
public:
    explicit PeerEvents(std::function<void()> reInvite) : reInvite_(std::move(reInvite)) {}
    void OnRequestKeyFrame() override { ++keyFrameRequests; }
    void OnRequestReInvite() override {
        ++reInvites;
        reInvite_();
    }
    void OnRequestDTMFDigit(const char*) override {}
    void OnAudioOnly() override { ++audioOnly; }
    void OnStartVideoReceive() override {}
    void OnStopReceiveVideo() override {}
    void OnStartVideoPresoReceive() override { ++presoReceiveStarts; }
    void OnStopReceiveVideoPreso() override { ++presoReceiveStops; }
    void OnStartVideoPresoTransmit() override { ++presoTransmitStarts; }
    void OnStopTransmitVideoPreso() override { ++presoTransmitStops; }

    std::atomic<int> keyFrameRequests{0}, reInvites{0}, audioOnly{0};
    std::atomic<int> presoReceiveStarts{0}, presoReceiveStops{0}, presoTransmitStarts{0}, presoTransmitStops{0};

private:
    std::function<void()> reInvite_;
};

class MediaPeer {
public:
    explicit MediaPeer(Options options) : options_(std::move(options)) {}

    bool start() {
        if (!tasks_->start()) {
            return false;
        }
        tasks_->post([this] { init(); });
        return ticker_.start();
    }

    // Main thread: one input line.
    void onLine(const std::string& line) {
        std::string copy = line;
        tasks_->post([this, copy] {
            handle(copy);
            writeReport();
        });
    }

    // Main thread, at the end of input: hangs up, writes the last report and
    // ends the threads.
    void finish() {
        ticker_.stop();
        tasks_->post([this] {
            if (media_ && media_->getCachedProps()->IsConnected()) {
                hangup();
            }
            writeReport();
            if (media_) {
                media_->OnTerm();
            }
        });
        tasks_->stop();
    }

private:
    CommonMedia* impl() const { return dynamic_cast<CommonMedia*>(media_.get()); }

    void init() {
        media_ = createCommonMedia();
        if (!media_->OnInit(&draxellogger::getLogger("CommonMedia"), tasks_, monitor_)) {
            fail("OnInit failed");
            return;
        }
        auto props = media_->getCachedProps();
        props->RegisterRequestEventsCallback(events_);
        props->RegisterVideoEventsCallback(events_);
        media_->EnableSRTP(options_.srtp);
        media_->EnableScreenShare(options_.share);
        if (options_.ice) {
            if (!options_.credentialPassword.empty()) {
                TurnCredentialSettings::setPassword(draxel::SecureString(options_.credentialPassword));
            }
            if (!options_.credentialSalt.empty()) {
                TurnCredentialSettings::setSalt(draxel::SecureString(options_.credentialSalt));
            }
            EngineControl::setIceControlled(true);
            if (!media_->InitializeIceMachine(options_.iceIv, options_.iceCreds, "ice")) {
                fail("InitializeIceMachine failed");
                return;
            }
        }
        // A client writes its first local description before it takes the
        // peer's (in host mode that makes the transport): the description's
        // codecs are what the peer's offer is matched against.
        if (media_->GetLocalSdp().empty()) {
            fail("no local description");
            return;
        }
        state_ = "ready";
        writeReport();
    }

    void fail(const std::string& what) {
        state_ = "failed";
        errors_.push_back(what);
        writeReport();
    }

    void handle(const std::string& line) {
        cJSON* root = cJSON_Parse(line.c_str());
        if (root == nullptr || !cJSON_IsObject(root) || !media_ || state_ == "failed" || state_ == "starting") {
            ++ignored_;
            cJSON_Delete(root);
            return;
        }
        auto text = [root](const char* name) {
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
            return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
        };
        const std::string action = text("action");
        const std::string command = text("command");
        const std::string sdp = text("sdp");
        cJSON_Delete(root);
        if (action == "offer" || action == "reoffer") {
            applyRemote(sdp);
            emit("answer", withIceLines(media_->GetLocalSdp()));
            ++answers_;
        } else if (action == "answer") {
            applyRemote(sdp);
        } else if (action == "keyframe") {
            ++keyFramesAsked_;
        } else if (action == "bye") {
            hangup();
        } else if (command == "reoffer") {
            reoffer();
        } else if (command == "share") {
            shareResults_.push_back(media_->StartScreenShare());
        } else if (command == "unshare") {
            unshareResults_.push_back(media_->StopScreenShare());
        } else if (command == "mute" || command == "unmute") {
            media_->MuteVideo(command == "mute");
        } else if (command == "bye") {
            hangup();
            emit("bye", std::string());
        } else if (command != "report") {
            ++ignored_;
        }
    }

    void applyRemote(const std::string& sdp) {
        if (!media_->getCachedProps()->IsConnected()) {
            ICommonMedia::ErrorPtr error;
            if (!media_->OnConnect(&error)) {
                errors_.push_back("OnConnect failed");
            }
            state_ = "connected";
        }
        media_->SetRemoteSdp(sdp);
        ICommonMedia::ErrorPtr error;
        if (!media_->UpdateStreams(sdp, &error)) {
            errors_.push_back("UpdateStreams failed" + (error ? ": " + error->getDescription() : std::string()));
        }
    }

    void reoffer() {
        media_->ResetRemoteSdp();
        const std::string offer = media_->GetLocalSdp();
        if (offer.empty()) {
            errors_.push_back("no offer");
            return;
        }
        emit("offer", withIceLines(offer));
        ++offers_;
    }

    void hangup() {
        sampleStreams();
        ICommonMedia::ErrorPtr error;
        if (!media_->Hangup(&error)) {
            errors_.push_back("Hangup failed");
        }
        state_ = "ended";
    }

    // Adds the far end's ICE lines to each media section (ICE mode).
    std::string withIceLines(const std::string& sdp) const {
        CommonMedia* facade = impl();
        if (!options_.ice || sdp.empty() || facade == nullptr || facade->getConnectionManager() == nullptr ||
            !facade->getConnectionManager()->getIceMachine()) {
            return sdp;
        }
        const auto& ice = facade->getConnectionManager()->getIceMachine();
        std::string out;
        int section = -1;
        std::size_t at = 0;
        while (at < sdp.size()) {
            std::size_t end = sdp.find('\n', at);
            end = end == std::string::npos ? sdp.size() : end + 1;
            const std::string line = sdp.substr(at, end - at);
            if (line.compare(0, 2, "m=") == 0) {
                if (section >= 0) {
                    out += ice->getLocalCandidatesOfStream(section);
                }
                ++section;
            }
            out += line;
            at = end;
        }
        if (section >= 0) {
            if (!out.empty() && out.back() != '\n') {
                out += "\r\n";
            }
            out += ice->getLocalCandidatesOfStream(section);
        }
        return out;
    }

    void emit(const char* event, const std::string& sdp) {
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "event", event);
        if (!sdp.empty()) {
            cJSON_AddStringToObject(object, "sdp", sdp.c_str());
        }
        char* text = cJSON_PrintUnformatted(object);
        std::cout << text << std::endl;
        cJSON_free(text);
        cJSON_Delete(object);
    }

    // Task thread: the sessions' counters, kept over the hang-up.
    void sampleStreams() {
        CommonMedia* facade = impl();
        if (facade == nullptr) {
            return;
        }
        const std::pair<const char*, const CommonMedia::SessionPtr*> sessions[] = {
            {"audio", &facade->getAudioSession()},
            {"video", &facade->getVideoSession()},
            {"presentation", &facade->getPresoSession()}};
        for (const auto& entry : sessions) {
            const CommonMedia::SessionPtr& session = *entry.second;
            StreamReport& report = streams_[entry.first];
            if (!session) {
                report.receiving = report.transmitting = false;
                continue;
            }
            report.received = session->getReceiveCounters();
            report.receiving = session->isReceiving();
            report.transmitting = session->isTransmitting();
            if (auto stats = session->getMediaStatistics()) {
                report.sent = stats->sentPackets;
            }
            if (session->getType() == Audio) {
                const auto events = session->getReceivedTelephoneEvents();
                if (events.size() >= dtmf_.size()) {
                    dtmf_ = events;
                }
            }
        }
        if (auto* manager = facade->getConnectionManager()) {
            if (manager->getIceMachine() && manager->getIceMachine()->isConcluded()) {
                iceConcluded_ = true;
            }
        }
    }

    void writeReport() {
        sampleStreams();
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "state", state_.c_str());
        cJSON_AddNumberToObject(root, "answers", answers_);
        cJSON_AddNumberToObject(root, "offers", offers_);
        cJSON_AddNumberToObject(root, "keyFramesAsked", keyFramesAsked_);
        cJSON_AddNumberToObject(root, "ignored", ignored_);
        cJSON_AddNumberToObject(root, "reInvites", events_->reInvites);
        cJSON_AddNumberToObject(root, "audioOnly", events_->audioOnly);
        cJSON* streams = cJSON_AddObjectToObject(root, "streams");
        for (const char* name : {"audio", "video", "presentation"}) {
            const StreamReport& s = streams_[name];
            cJSON* stream = cJSON_AddObjectToObject(streams, name);
            cJSON_AddNumberToObject(stream, "packets", s.received.packets);
            cJSON_AddNumberToObject(stream, "lost", s.received.lost);
            cJSON_AddNumberToObject(stream, "unprotectFailures", s.received.unprotectFailures);
            cJSON_AddNumberToObject(stream, "malformed", s.received.malformed);
            cJSON_AddBoolToObject(stream, "secured", s.received.secured);
            cJSON_AddNumberToObject(stream, "sent", s.sent);
            cJSON_AddBoolToObject(stream, "receiving", s.receiving);
            cJSON_AddBoolToObject(stream, "transmitting", s.transmitting);
        }
        cJSON* dtmf = cJSON_AddArrayToObject(root, "dtmf");
        for (const auto& event : dtmf_) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddNumberToObject(item, "event", event.event);
            cJSON_AddNumberToObject(item, "duration", event.duration);
            cJSON_AddItemToArray(dtmf, item);
        }
        cJSON* floor = cJSON_AddObjectToObject(root, "floor");
        cJSON_AddNumberToObject(floor, "receiveStarts", events_->presoReceiveStarts);
        cJSON_AddNumberToObject(floor, "receiveStops", events_->presoReceiveStops);
        cJSON_AddNumberToObject(floor, "transmitStarts", events_->presoTransmitStarts);
        cJSON_AddNumberToObject(floor, "transmitStops", events_->presoTransmitStops);
        auto results = [floor](const char* name, const std::vector<bool>& values) {
            cJSON* array = cJSON_AddArrayToObject(floor, name);
            for (bool value : values) {
                cJSON_AddItemToArray(array, cJSON_CreateBool(value));
            }
        };
        results("share", shareResults_);
        results("unshare", unshareResults_);
        auto props = media_ ? media_->getCachedProps() : nullptr;
        cJSON_AddBoolToObject(floor, "receiving", props && props->IsVideoPresoReceiving());
        cJSON_AddBoolToObject(floor, "preparingOrSharing", props && props->IsVideoPresoTxPrepareOrOngoing());
        cJSON_AddBoolToObject(root, "iceConcluded", iceConcluded_);
        cJSON* errors = cJSON_AddArrayToObject(root, "errors");
        for (const auto& error : errors_) {
            cJSON_AddItemToArray(errors, cJSON_CreateString(error.c_str()));
        }
        char* text = cJSON_Print(root);
        const std::string content = std::string(text) + "\n";
        cJSON_free(text);
        cJSON_Delete(root);
        if (!draxel::writeFileAtomically(options_.report, content).ok()) {
            std::fprintf(stderr, "media_peer: the report could not be written\n");
        }
    }

    Options options_;
    std::shared_ptr<TaskThread> tasks_ = std::make_shared<TaskThread>();
    std::shared_ptr<Loopback> monitor_ = std::make_shared<Loopback>();
    std::shared_ptr<PeerEvents> events_ = std::make_shared<PeerEvents>([this] { tasks_->post([this] { reoffer(); }); });
    Ticker ticker_{[this] { tasks_->post([this] { writeReport(); }); }};
    // Task thread only.
    std::shared_ptr<ICommonMedia> media_;
    std::string state_ = "starting";
    int answers_ = 0;
    int offers_ = 0;
    int keyFramesAsked_ = 0;
    int ignored_ = 0;
    std::map<std::string, StreamReport> streams_;
    std::vector<ReceivedTelephoneEvent> dtmf_;
    std::vector<bool> shareResults_;
    std::vector<bool> unshareResults_;
    bool iceConcluded_ = false;
    std::vector<std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: media_peer --report <path> [--srtp] [--share] [--log <path>] [--ice --ice-iv <b64> "
                     "--ice-creds <b64> [--credential-password <text> --credential-salt <text>]] "
                     "[--lifetime <seconds>]\n");
        return 2;
    }
    // The default action of SIGALRM ends the process: it never outlives a
    // test that forgot it.
    alarm(options.lifetime);
    if (!options.log.empty()) {
        if (auto sink = draxellogger::makeFileSink(options.log)) {
            draxellogger::setSink(sink);
        }
    }
    MediaPeer peer(options);
    if (!peer.start()) {
        std::fprintf(stderr, "media_peer: threads could not start\n");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) {
            peer.onLine(line);
        }
    }
    peer.finish();
    draxellogger::flush();
    return 0;
}
