/*
 * Each double derives from the engine's own peer class, so a test can pass it wherever the real
 * peer goes and then read its public fields. A call to the postman or the who-am-I client is noted
 * and takes its scripted answer at once, but the callback only runs when the services dispatcher
 * works its queue, so a test has to pump before it looks at results. The timer differs: fire()
 * calls back on the test's own stack. The browser only keeps its listener, and the test plays the
 * user by calling it.
 */
#pragma once
// Stand-ins for the engine's peers where a test scripts what they answer:
// an exchange and a who-am-I client that answer from a script (posted to
// the services dispatcher, as the real ones do), a timer that records what
// is armed and fires on request, and a browser that records its calls.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/OAuthTimer.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "system/WhoAmI.h"
#include "systemservice/BrowserListener.h"
#include "systemservice/records/SSOBrowser.h"

namespace ssoengine {

inline std::string plain(const draxel::SecureString& secret) {
    // The result is built from pointer and length, so a zero byte inside the secret would not cut
    // it short, and it is a copy that outlives the local reader.
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

class RecordingBrowser : public DraxelUnified::SSOBrowser {
public:
    void NavigateTo(std::string url) override { navigations.push_back(std::move(url)); }
    void Show() override { ++shown; }
    void Hide() override { ++hidden; }
    // Holding the listener by shared_ptr keeps it alive until it is unregistered, replaced or the
    // browser goes.
    void RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener> l) override { listener = std::move(l); }
    void UnregisterListener() override { listener.reset(); }
    std::vector<std::string> navigations;
    int shown = 0;
    int hidden = 0;
    std::shared_ptr<DraxelUnified::BrowserListener> listener;
};

// One scripted answer: the body and whether the server refused the grant.
struct Scripted {
    std::string body;
    bool refused = false;
};

class ScriptedPostman : public DraxelUnified::Postman {
public:
    // Bases are initialised before members, so Postman gets its copy of the pointer before the
    // move empties the argument.
    explicit ScriptedPostman(std::shared_ptr<DraxelUnified::UnifiedFactory> factory)
        : Postman(factory), factory_(std::move(factory)) {}
    void getOAuthResponceUsingCode(const draxel::SecureString&, const std::string& url, Callback cb) override {
        answer("cloudCode", url, std::move(cb));
    }
    void getOAuthResponceUsingRefreshToken(const draxel::SecureString& token, const std::string& url,
                                           RefreshCallback cb) override {
        // Noted before the script is consulted, so the token is on record even when no answer was
        // scripted.
        refreshTokens.push_back(plain(token));
        answerRefresh("cloudRefresh", url, std::move(cb));
    }
    void getWhoAmI(const draxel::SecureString&, const std::string& url, Callback cb) override {
        answer("cloudUser", url, std::move(cb));
    }
    void getNubraTokenFromAccessToken(const draxel::SecureString&, const std::string& url, Callback cb) override {
        answer("messenger", url, std::move(cb));
    }
    void getUCOAuthResponceUsingCode(const draxel::SecureString&, const std::string& host, bool viaEdge,
                                     Callback cb) override {
        // The route is part of the kind: the same exchange takes its answer from "edgeCode"
        // through the edge and from "code" otherwise, and a script has to use the matching key.
        answer(viaEdge ? "edgeCode" : "code", host, std::move(cb));
    }
    void getUCOAuthResponceUsingRefreshToken(const draxel::SecureString& token, const std::string& host, bool viaEdge,
                                             RefreshCallback cb) override {
        refreshTokens.push_back(plain(token));
        answerRefresh(viaEdge ? "edgeRefresh" : "refresh", host, std::move(cb));
    }
    void getUCWhoAmI(const draxel::SecureString&, const std::string& host, Callback cb) override {
        answer("user", host, std::move(cb));
    }

    // Answers by kind, used up from the front. With two entries under "code", the first two calls
    // get them in order and a third gets an empty body that is not refused.
    std::map<std::string, std::deque<Scripted>> script;
    std::vector<std::string> calls;  // the kinds asked, in order
    std::vector<std::string> refreshTokens;

private:
    Scripted next(const std::string& kind) {
        calls.push_back(kind);
        auto& queue = script[kind];
        // A call without a scripted answer still gets its callback, so the engine is never left
        // waiting.
        if (queue.empty()) return {};
        Scripted s = queue.front();
        queue.pop_front();
        return s;
    }
    void answer(const std::string& kind, const std::string&, Callback cb) {
        const Scripted s = next(kind);
        // Callback and answer are captured by value because the task runs after this call has
        // returned. This callback type has no place for the refused flag; only the refresh answers
        // pass it on.
        factory_->getServicesDispatcher()->enqueue([cb, s] { cb(draxel::SecureString(s.body)); }, "scripted");
    }
    void answerRefresh(const std::string& kind, const std::string&, RefreshCallback cb) {
        const Scripted s = next(kind);
        factory_->getServicesDispatcher()->enqueue([cb, s] { cb(draxel::SecureString(s.body), s.refused); },
                                                   "scripted");
    }
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
};

class ScriptedWhoAmI : public DraxelUnified::WhoAmI {
public:
    explicit ScriptedWhoAmI(std::shared_ptr<DraxelUnified::UnifiedFactory> factory)
        : WhoAmI(factory), factory_(std::move(factory)) {}
    void whoAmI(std::shared_ptr<DraxelUnified::OAuthToken> token, const std::string&, TokenCallback cb) override {
        ++asked;
        // Copied before pop_front destroys the entry; once the list has run out, the user name is
        // empty.
        const std::string user = users.empty() ? std::string() : users.front();
        if (!users.empty()) users.pop_front();
        factory_->getServicesDispatcher()->enqueue([cb, token, user] { cb(token, user); }, "scripted");
    }
    std::deque<std::string> users;
    int asked = 0;

private:
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
};

// Records the armed timers by service id (a new one replaces the old, as in
// the real timer) and fires them when told.
class RecordingTimer : public DraxelUnified::OAuthTimer {
public:
    explicit RecordingTimer(std::shared_ptr<DraxelUnified::UnifiedFactory> factory) : OAuthTimer(std::move(factory)) {}
    void scheduleTimer(std::shared_ptr<DraxelUnified::OAuthTimerCallBack> callback, long ms) override {
        const unsigned id = callback->getServiceID();
        // Arming id 1000 with 500 and then 900 leaves only 900 here, while history keeps both.
        armed[id] = {callback, ms};
        history.emplace_back(id, ms);
    }
    // The history stays, so a test can still see what had been armed.
    void clearTimers() override { armed.clear(); }
    long ms(unsigned id) const {
        auto it = armed.find(id);
        // -1 means not armed, which keeps a timer armed with 0 ms distinguishable.
        return it == armed.end() ? -1 : it->second.second;
    }
    // Fires and forgets the timer of the id; false when none is armed.
    bool fire(unsigned id) {
        auto it = armed.find(id);
        if (it == armed.end()) return false;
        auto callback = it->second.first;
        // Erased before the call, because the callback may arm the same id again; erasing
        // afterwards would drop that new timer. The local copy keeps the callback alive meanwhile.
        armed.erase(it);
        callback->onTimerFired();
        return true;
    }
    std::map<unsigned, std::pair<std::shared_ptr<DraxelUnified::OAuthTimerCallBack>, long>> armed;
    std::vector<std::pair<unsigned, long>> history;
};

}  // namespace ssoengine
