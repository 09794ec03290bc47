#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/webview/WebView.h"

// The scripted web view: the back end tests use. A test says what each address answers (a
// page, a redirect, a failure) and what each script gives, and sees every call made on every
// scripted web view and every notification delivered. Each step of a load (the request, a
// redirect, the page, its end) is an event of its own on the main thread, as with a real engine;
// a test lets them run through the dispatch layer (`runUntil`).
//
// It follows the same rules as the WebKitGTK back end: a redirect is reported with the target as
// the current address before the target is asked for; a load that fails before content arrives
// and a load replaced by the next one are not reported; an untrusted certificate is a failure.
// Addresses nobody scripted cannot be reached; "about:blank" is always an empty page.
namespace platform::webview::driver {

// What an address answers.
struct Answer {
    enum class Kind {
        Page,                  // `text` is the page's HTML; the navigation finishes
        Redirect,              // `text` is the target address, asked for next
        Unreachable,           // fails before any content: not reported; the view goes back
                               // to the page it had
        FailAfterContent,      // content began to arrive, then the load failed (`text`)
        UntrustedCertificate,  // the server's certificate is not trusted: reported
        Stall,                 // never answers
    };
    Kind kind = Kind::Page;
    std::string text;

    static Answer page(std::string html) { return {Kind::Page, std::move(html)}; }
    static Answer redirect(std::string target) { return {Kind::Redirect, std::move(target)}; }
    static Answer unreachable() { return {Kind::Unreachable, {}}; }
    static Answer failAfterContent(std::string description = "The load was interrupted") {
        return {Kind::FailAfterContent, std::move(description)};
    }
    static Answer untrustedCertificate() { return {Kind::UntrustedCertificate, {}}; }
    static Answer stall() { return {Kind::Stall, {}}; }
};

// Answers for an address given exactly (with its query). A later answer replaces an earlier one.
void answer(const std::string& url, Answer answer);
// Asked for addresses with no exact answer (an address with a query made at run time); none
// means the address cannot be reached.
using Responder = std::function<std::optional<Answer>(const std::string& url)>;
void setResponder(Responder responder);

// What a script gives; scripts with no answer give nil and no error.
struct ScriptAnswer {
    Value result;
    std::optional<Error> error;
};
void answerScript(const std::string& script, ScriptAnswer answer);

// A call made on a scripted web view. `view` numbers the views from 1 in the order made.
struct Call {
    enum class Kind { LoadHTMLString, LoadRequest, EvaluateJavaScript };
    Kind kind;
    int view = 0;
    std::string text;                    // the HTML, the address or the script
    std::optional<std::string> baseURL;  // LoadHTMLString only
    bool withCompletion = false;         // EvaluateJavaScript only
};
std::vector<Call> calls();

// A notification delivered to a navigation delegate (or due, when the view had none).
struct Notice {
    enum class Kind { Redirect, Finish, Fail };
    Kind kind;
    int view = 0;
    std::string url;  // the view's current address when it was delivered
    std::optional<Error> error;
};
std::vector<Notice> notices();

// Every address asked for (as a server would see it), in order, redirect targets included.
std::vector<std::string> requested();

// How many scripted views exist now, and the number of the latest made (0: none yet).
int liveViews();
int latestView();

// The user follows a link in the latest live view (a navigation the page starts, not a call):
// it loads like `loadRequest`, but is not recorded as a call. False when no view is alive.
bool followLink(const std::string& url);

// Forgets answers, the responder, calls, notices and requests (between tests). Views stay.
void reset();

}  // namespace platform::webview::driver
