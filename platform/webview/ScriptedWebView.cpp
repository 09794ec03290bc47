/*
 * Provides a WebView whose loads, redirects, failures and script results come from answers that a
 * test sets through the driver functions, with no real engine behind it. Every view records its
 * calls, requested addresses and notices in one shared DriverState under a mutex, so tests can
 * read them from any thread. Each load step runs as its own event through dispatch::postEvent. A
 * generation counter makes the steps of a replaced navigation do nothing, and a weak pointer to
 * alive_ makes the steps of a destroyed view do nothing. Each notice is recorded first and then
 * passed to the navigation delegate.
 */
#include "platform/webview/ScriptedWebView.h"

#include <map>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/webview/WebViewError.h"

namespace platform::webview {

namespace {

using driver::Answer;
using driver::Call;
using driver::Notice;

class ScriptedWebView;

// The driver's record, shared by every scripted view. Tests read it from any thread.
struct DriverState {
    // The mutex guards every field and is held only briefly, never while a responder, a delegate
    // or a script completion runs.
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    driver::Responder responder;
    std::map<std::string, driver::ScriptAnswer> scripts;
    std::vector<Call> calls;
    std::vector<Notice> notices;
    std::vector<std::string> requested;
    // Views are keyed by id; because the map is ordered, its last entry is the newest live view,
    // which is the one followLink drives.
    std::map<int, ScriptedWebView*> live;
    // Counts every view ever made, so latestView answers the newest id even after that view is
    // gone.
    int lastId = 0;
};

DriverState& state() {
    static auto* s = new DriverState;  // never destroyed: views may outlive static teardown
    return *s;
}

// As a real engine gives up on a redirect loop; the load then fails before any content.
constexpr int kMaxRedirects = 20;

// An exact answer set for the URL wins over the responder. The responder is called outside the
// lock, so it may itself call the driver functions. Without either, only about:blank loads (as an
// empty page), and every other address is unreachable.
Answer answerFor(const std::string& url) {
    driver::Responder responder;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (auto it = s.answers.find(url); it != s.answers.end())
            return it->second;
        responder = s.responder;
    }
    if (responder) {
        if (auto answer = responder(url))
            return *answer;
    }
    if (url == "about:blank")
        return Answer::page("");
    return Answer::unreachable();
}

class ScriptedWebView final : public WebView {
  public:
    ScriptedWebView() {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        id_ = ++s.lastId;
        s.live[id_] = this;
    }
    // The driver's table knows this view by its address.
    ScriptedWebView(const ScriptedWebView&) = delete;
    ScriptedWebView& operator=(const ScriptedWebView&) = delete;

    ~ScriptedWebView() override {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.live.erase(id_);
    }

    void loadHTMLString(const std::string& html,
                        const std::optional<std::string>& baseURL) override {
        record(Call{Call::Kind::LoadHTMLString, id_, html, baseURL, false});
        // An HTML string loads with no fetch and no requested entry. It commits baseURL, or
        // about:blank when there is none, at once, and reports Finish in a later event.
        unsigned generation = ++generation_;
        url_ = committedURL_ = baseURL.value_or("about:blank");
        post([this, generation] { finish(generation); });
    }

    void loadRequest(const Request& request) override {
        record(Call{Call::Kind::LoadRequest, id_, request.url, std::nullopt, false});
        navigate(request.url);
    }

    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        record(Call{Call::Kind::EvaluateJavaScript, id_, script, std::nullopt,
                    static_cast<bool>(completion)});
        // The step needs no view state. A script with no answer set completes with a default
        // ScriptAnswer, and the whole step, completion included, is skipped if the view is gone
        // first.
        post([script, completion = std::move(completion)] {
            driver::ScriptAnswer answer;
            {
                auto& s = state();
                std::lock_guard lock(s.mutex);
                if (auto it = s.scripts.find(script); it != s.scripts.end())
                    answer = it->second;
            }
            if (completion)
                completion(answer.result, answer.error);
        });
    }

    std::optional<std::string> URL() const override { return url_; }

    // A navigation to `url`, replacing the one in progress (whose later steps then do nothing).
    void navigate(const std::string& url) {
        // Bumping the generation invalidates every posted step of the earlier load. For example,
        // loadRequest(A) then loadRequest(B) gives generations 1 and 2, so the fetch of A sees 1
        // != 2 and returns.
        unsigned generation = ++generation_;
        url_ = url;
        post([this, generation, url] { fetch(generation, url, 0); });
    }

  private:
    static void record(Call call) {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.calls.push_back(std::move(call));
    }

    // Every step is an event of its own; it does nothing once the view is gone.
    void post(std::function<void()> step) {
        // The step holds only a weak pointer, so a view destroyed before the event runs is never
        // touched.
        dispatch::postEvent([alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
            if (alive.lock())
                step();
        });
    }

    bool current(unsigned generation) const { return generation == generation_; }

    void fetch(unsigned generation, const std::string& url, int hops) {
        if (!current(generation))
            return;
        {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            // The URL is recorded before it is answered, so requested() lists every hop of a
            // redirect chain.
            s.requested.push_back(url);
        }
        Answer answer = answerFor(url);
        switch (answer.kind) {
            case Answer::Kind::Page:
                url_ = committedURL_ = url;
                post([this, generation] { finish(generation); });
                break;
            case Answer::Kind::Redirect: {
                // hops counts the redirects already followed. The fetches at hops 0 to 19 follow
                // theirs; a redirect answered at hops 20 ends the load back at the committed page
                // with no notice.
                if (hops >= kMaxRedirects) {
                    url_ = committedURL_;
                    break;
                }
                url_ = answer.text;
                // The weak pointer is copied before notify so the check below reads no member once
                // the view is gone; that is why expired is tested before current.
                std::weak_ptr<int> alive = alive_;
                notify(Notice::Kind::Redirect, std::nullopt);
                // The delegate may have replaced the load, or dropped the view.
                if (alive.expired() || !current(generation))
                    break;
                post([this, generation, target = answer.text, hops] {
                    fetch(generation, target, hops + 1);
                });
                break;
            }
            case Answer::Kind::Unreachable:
                // As the engine does: the view shows, and is at, the page it had.
                url_ = committedURL_;
                break;
            // A stalled load never finishes or fails: URL() stays at the requested address and no
            // notice comes.
            case Answer::Kind::Stall:
                break;
            case Answer::Kind::FailAfterContent:
                // The target commits now and the failure follows in a later event, which a newer
                // load cancels.
                url_ = committedURL_ = url;
                post([this, generation, description = answer.text] {
                    if (current(generation))
                        notify(Notice::Kind::Fail, loadFailedError(description));
                });
                break;
            case Answer::Kind::UntrustedCertificate:
                // The failure is reported at once within this step; url_ keeps the requested
                // address and the committed page is unchanged.
                notify(Notice::Kind::Fail,
                       certificateUntrustedError("The certificate of " + url + " is not trusted"));
                break;
        }
    }

    void finish(unsigned generation) {
        if (current(generation))
            notify(Notice::Kind::Finish, std::nullopt);
    }

    void notify(Notice::Kind kind, const std::optional<Error>& error) {
        {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            // The notice is recorded before the delegate runs, with the URL current at that moment
            // (empty when there is none), so the record holds even when no delegate is set.
            s.notices.push_back(Notice{kind, id_, url_.value_or(""), error});
        }
        NavigationDelegate* delegate = navigationDelegate();
        if (!delegate)
            return;
        switch (kind) {
            case Notice::Kind::Redirect:
                delegate->webViewDidReceiveServerRedirectForProvisionalNavigation(*this);
                break;
            case Notice::Kind::Finish:
                delegate->webViewDidFinishNavigation(*this);
                break;
            case Notice::Kind::Fail:
                // Every Fail notice sent from fetch carries an error, which this dereference
                // needs.
                delegate->webViewDidFailNavigation(*this, *error);
                break;
        }
    }

    int id_ = 0;
    unsigned generation_ = 0;
    std::optional<std::string> url_;
    std::optional<std::string> committedURL_;  // the page shown: a failed load goes back to it
    // Only the lifetime of this pointer matters: posted steps watch it through weak pointers.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<WebView> makeScriptedWebView() {
    return std::make_unique<ScriptedWebView>();
}

namespace driver {

void answer(const std::string& url, Answer answer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answers[url] = std::move(answer);
}

void setResponder(Responder responder) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.responder = std::move(responder);
}

void answerScript(const std::string& script, ScriptAnswer answer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.scripts[script] = std::move(answer);
}

std::vector<Call> calls() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

std::vector<Notice> notices() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.notices;
}

std::vector<std::string> requested() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.requested;
}

int liveViews() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.live.size());
}

int latestView() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastId;
}

bool followLink(const std::string& url) {
    // The view is picked when the event runs, not now. It is the newest live view at that time, or
    // nothing if none is left, even though true has already been answered.
    if (liveViews() == 0)
        return false;
    dispatch::postEvent([url] {
        ScriptedWebView* view = nullptr;
        {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            if (!s.live.empty())
                view = s.live.rbegin()->second;
        }
        if (view)
            view->navigate(url);
    });
    return true;
}

void reset() {
    // Clears the answers, responder, scripts and records, but leaves the live table and lastId
    // alone, so ids keep rising across resets.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answers.clear();
    s.responder = {};
    s.scripts.clear();
    s.calls.clear();
    s.notices.clear();
    s.requested.clear();
}

}  // namespace driver

}  // namespace platform::webview
