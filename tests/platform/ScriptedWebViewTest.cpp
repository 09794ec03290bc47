/*
 * Tests a web view whose back end is a scripted driver. Each test scripts answers for addresses,
 * starts loads or scripts through the view, drains the main loop with settle(), and then compares
 * what a Recorder delegate heard against the driver's log of requests, calls and notices. The
 * Recorder takes a copy of the view's address and of the driver's request list at each
 * notification, so a test can check the order of reports against the order of requests. SetUp
 * makes a fresh view for each test and makes the recorder its delegate; because view is declared
 * after recorder, the view is destroyed first.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/webview/ScriptedWebView.h"
#include "platform/webview/WebViewError.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace driver = platform::webview::driver;
using platform::Error;
using platform::Value;
using platform::webview::NavigationDelegate;
using platform::webview::Request;
using platform::webview::WebView;
using Answer = driver::Answer;
using Kind = driver::Notice::Kind;

namespace {

// What the delegate heard, with the view's address at that moment, and what had been asked of
// the "server" by then.
struct Heard {
    // Which of the three delegate callbacks fired.
    Kind kind;
    std::string url;
    // Stays 0 for redirects and finishes; only a Fail carries the error's code.
    long errorCode = 0;
    // A copy of driver::requested() taken at the moment of the notice, so a test can prove a
    // redirect was reported before its target was asked for.
    std::vector<std::string> requestedThen;
    // Compares all four fields, so whole vectors of Heard can be checked with one EXPECT_EQ.
    bool operator==(const Heard&) const = default;
};

// Appends one Heard per callback, in the order the callbacks arrive; tests read heard directly
// after settle().
class Recorder : public NavigationDelegate {
  public:
    void webViewDidReceiveServerRedirectForProvisionalNavigation(WebView& webView) override {
        add(Kind::Redirect, webView, 0);
        // The hook runs after the notice is recorded, so a load it starts comes after the Redirect
        // entry in heard.
        if (onRedirect)
            onRedirect(webView);
    }
    void webViewDidFinishNavigation(WebView& webView) override { add(Kind::Finish, webView, 0); }
    void webViewDidFailNavigation(WebView& webView, const Error& error) override {
        // A failure from any other error domain fails the running test from inside the callback.
        EXPECT_EQ(error.domain, platform::webview::kWebViewErrorDomain);
        add(Kind::Fail, webView, error.code);
    }

    std::vector<Heard> heard;
    std::function<void(WebView&)> onRedirect;

  private:
    void add(Kind kind, WebView& webView, long code) {
        // An empty URL() (no load yet) is recorded as an empty string.
        heard.push_back({kind, webView.URL().value_or(""), code, driver::requested()});
    }
};

class ScriptedWebViewTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        view = platform::webview::makeWebView();
        // The delegate is a plain pointer, not owned; recorder outlives the view because members
        // are destroyed in reverse order.
        view->setNavigationDelegate(&recorder);
    }

    // Lets every step of the loads run. Each step is one event that may post the next, and
    // events run in order, so a round of a marker event per hop is enough: 64 rounds cover the
    // longest redirect chain the driver follows.
    void settle() {
        for (int round = 0; round < 64; ++round) {
            bool done = false;
            // The marker is queued behind every step already pending, so when it runs those steps
            // have run; a step they post lands after it and is drained by the next round.
            dispatch::postEvent([&] { done = true; });
            ASSERT_TRUE(dispatch::runUntil([&] { return done; }, 10));
        }
    }

    Recorder recorder;
    std::unique_ptr<WebView> view;
};

TEST_F(ScriptedWebViewTest, APageLoadsAndFinishes) {
    driver::answer("https://service.test/page", Answer::page("<p>hi</p>"));
    // No load has started yet, so the address is absent.
    EXPECT_FALSE(view->URL());
    view->loadRequest(Request{"https://service.test/page"});
    // The address changes inside the call, before any step of the load has run.
    EXPECT_EQ(view->URL(), "https://service.test/page");
    EXPECT_TRUE(recorder.heard.empty()) << "nothing is reported from inside the call";
    settle();
    EXPECT_EQ(recorder.heard,
              (std::vector<Heard>{
                  {Kind::Finish, "https://service.test/page", 0, {"https://service.test/page"}}}));
    auto calls = driver::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, driver::Call::Kind::LoadRequest);
    EXPECT_EQ(calls[0].text, "https://service.test/page");
    // The call is tied to the view made in SetUp, the last one the driver made.
    EXPECT_EQ(calls[0].view, driver::latestView());
}

// Each redirect is reported with its target as the current address while the target has not
// been asked for yet.
TEST_F(ScriptedWebViewTest, RedirectsAreReportedWithTheirTargetBeforeTheTargetIsAsked) {
    // A chain of two redirects, a to b to c, ending in a page.
    driver::answer("http://a.test/", Answer::redirect("http://b.test/x?y=1"));
    driver::answer("http://b.test/x?y=1", Answer::redirect("http://c.test/"));
    driver::answer("http://c.test/", Answer::page("done"));
    view->loadRequest(Request{"http://a.test/"});
    settle();
    // Trace: the first Redirect already shows b while only a has been asked; the second shows c
    // while a and b have been asked; the Finish comes after c is asked.
    EXPECT_EQ(recorder.heard,
              (std::vector<Heard>{
                  {Kind::Redirect, "http://b.test/x?y=1", 0, {"http://a.test/"}},
                  {Kind::Redirect, "http://c.test/", 0, {"http://a.test/", "http://b.test/x?y=1"}},
                  {Kind::Finish,
                   "http://c.test/",
                   0,
                   {"http://a.test/", "http://b.test/x?y=1", "http://c.test/"}},
              }));
}

TEST_F(ScriptedWebViewTest, ALoadStartedFromTheRedirectNoticeReplacesTheTarget) {
    // The callback address is never scripted.
    driver::answer("http://a.test/", Answer::redirect("http://callback.test/callback?code=1"));
    // Starting an HTML load inside the redirect notice takes the place of the redirect target, so
    // the callback is never requested and the view ends at about:blank.
    recorder.onRedirect = [](WebView& webView) { webView.loadHTMLString("<p>next</p>", {}); };
    view->loadRequest(Request{"http://a.test/"});
    settle();
    EXPECT_EQ(driver::requested(), std::vector<std::string>{"http://a.test/"});
    // Two notices: the Redirect, then the Finish of the HTML load.
    ASSERT_EQ(recorder.heard.size(), 2u);
    EXPECT_EQ(recorder.heard[1].kind, Kind::Finish);
    EXPECT_EQ(recorder.heard[1].url, "about:blank");
}

// One scripted outcome for a single address, with the notice kinds it should produce and the error
// code expected on the last one.
struct FailureCase {
    const char* name;
    std::optional<Answer> answer;  // none: nobody scripted the address
    std::vector<Kind> heard;
    // Only checked when something was heard; it is 0 for cases that report nothing or report only
    // redirects.
    long errorCode;
};

class ScriptedWebViewFailureTest : public ScriptedWebViewTest,
                                   public testing::WithParamInterface<FailureCase> {};

TEST_P(ScriptedWebViewFailureTest, OnlyFailuresAfterContentAndUntrustedCertificatesAreReported) {
    const auto& c = GetParam();
    // In the unscripted case the address gets no answer at all.
    if (c.answer)
        driver::answer("https://service.test/", *c.answer);
    view->loadRequest(Request{"https://service.test/"});
    settle();
    std::vector<Kind> kinds;
    for (const auto& h : recorder.heard)
        kinds.push_back(h.kind);
    EXPECT_EQ(kinds, c.heard);
    // The guard keeps back() off an empty list in the cases that report nothing.
    if (!recorder.heard.empty()) {
        EXPECT_EQ(recorder.heard.back().errorCode, c.errorCode);
    }
    // In every case the first address asked for is the one loaded, even when nothing answers it.
    EXPECT_EQ(driver::requested().front(), "https://service.test/");
}

// The name field names each instance, so a failure shows as, for example,
// Answers/ScriptedWebViewFailureTest.OnlyFailuresAfterContentAndUntrustedCertificatesAreReported/stall.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedWebViewFailureTest,
    testing::Values(
        FailureCase{"unscripted", std::nullopt, {}, 0},
        FailureCase{"unreachable", Answer::unreachable(), {}, 0},
        FailureCase{"stall", Answer::stall(), {}, 0},
        FailureCase{"after_content",
                    Answer::failAfterContent(),
                    {Kind::Fail},
                    platform::webview::kLoadFailed},
        FailureCase{"certificate",
                    Answer::untrustedCertificate(),
                    {Kind::Fail},
                    platform::webview::kServerCertificateUntrusted},
        // Twenty redirects are followed; the twenty-first ends the load before any content.
        FailureCase{"redirect_loop", Answer::redirect("https://service.test/"),
                    std::vector<Kind>(20, Kind::Redirect), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedWebViewTest, AnUnreachableAddressLeavesTheViewAtThePageItHad) {
    driver::answer("https://service.test/page", Answer::page("<p>hi</p>"));
    view->loadRequest(Request{"https://service.test/page"});
    settle();
    // An address with no scripted answer.
    view->loadRequest(Request{"http://127.0.0.1:9/"});
    EXPECT_EQ(view->URL(), "http://127.0.0.1:9/") << "while it loads";
    settle();
    // After a load that reports nothing, the address goes back to the last page that finished, and
    // only that page's Finish is in heard.
    EXPECT_EQ(view->URL(), "https://service.test/page");
    EXPECT_EQ(recorder.heard.size(), 1u);
}

TEST_F(ScriptedWebViewTest, ALoadReplacedByTheNextIsNeitherFinishedNorFailed) {
    driver::answer("https://one.test/", Answer::failAfterContent());
    driver::answer("https://two.test/", Answer::page("two"));
    // Three loads are started before any event runs: only the last one finishes, and one.test is
    // never requested, so its scripted failure is never reported.
    view->loadHTMLString("<p>placeholder</p>", std::nullopt);
    view->loadRequest(Request{"https://one.test/"});
    view->loadRequest(Request{"https://two.test/"});
    settle();
    EXPECT_EQ(recorder.heard,
              (std::vector<Heard>{{Kind::Finish, "https://two.test/", 0, {"https://two.test/"}}}));
    // Each of the three loads is still logged as a call.
    EXPECT_EQ(driver::calls().size(), 3u);
}

TEST_F(ScriptedWebViewTest, HtmlWithoutABaseAddressIsAboutBlank) {
    view->loadHTMLString("<html><center>Loading</center></html>", std::nullopt);
    EXPECT_EQ(view->URL(), "about:blank");
    settle();
    ASSERT_EQ(recorder.heard.size(), 1u);
    EXPECT_EQ(recorder.heard[0].kind, Kind::Finish);
    // The load finishes without any request being made.
    EXPECT_TRUE(driver::requested().empty()) << "text needs no request";
    auto call = driver::calls().at(0);
    EXPECT_EQ(call.kind, driver::Call::Kind::LoadHTMLString);
    EXPECT_EQ(call.text, "<html><center>Loading</center></html>");
    // The absent base is logged as absent, not as about:blank.
    EXPECT_FALSE(call.baseURL);

    // With a base address, the view reports the base as its URL.
    view->loadHTMLString("<p/>", "https://base.test/");
    EXPECT_EQ(view->URL(), "https://base.test/");
    EXPECT_EQ(driver::calls().at(1).baseURL, "https://base.test/");
}

TEST_F(ScriptedWebViewTest, AboutBlankIsAlwaysAnEmptyPage) {
    // Nothing scripts about:blank, yet it finishes like a page.
    view->loadRequest(Request{"about:blank"});
    settle();
    ASSERT_EQ(recorder.heard.size(), 1u);
    EXPECT_EQ(recorder.heard[0].kind, Kind::Finish);
}

TEST_F(ScriptedWebViewTest, ScriptsCompleteLaterWithTheirAnswer) {
    // One script answers with a value and no error; the other answers with a nil value and a
    // script-exception error.
    driver::answerScript("1 + 1", {Value(2), std::nullopt});
    driver::answerScript("boom()", {Value(), platform::webview::scriptExceptionError("boom")});
    struct Outcome {
        Value result;
        std::optional<Error> error;
        bool called = false;
    };
    Outcome sum, boom, other;
    // Builds a completion that writes into the given Outcome by reference; the Outcomes live until
    // the test's end, past settle().
    auto into = [](Outcome& o) {
        return [&o](const Value& result, const std::optional<Error>& error) {
            EXPECT_FALSE(o.called) << "a completion is called once";
            o = {result, error, true};
        };
    };
    view->evaluateJavaScript("1 + 1", into(sum));
    view->evaluateJavaScript("boom()", into(boom));
    // An unscripted script completes with a nil value and no error.
    view->evaluateJavaScript("document.title", into(other));
    // With no completion, the call is logged with withCompletion false.
    view->evaluateJavaScript("window.scrollTo(0, 0)");
    EXPECT_FALSE(sum.called) << "completions come from the main loop, not from the call";
    settle();
    EXPECT_TRUE(sum.called && boom.called && other.called);
    EXPECT_EQ(sum.result, Value(2));
    EXPECT_FALSE(sum.error);
    EXPECT_TRUE(boom.result.isNil());
    ASSERT_TRUE(boom.error);
    EXPECT_EQ(boom.error->code, platform::webview::kScriptException);
    EXPECT_TRUE(other.result.isNil());
    EXPECT_FALSE(other.error);
    auto calls = driver::calls();
    // All four evaluations are logged, including the one without a completion.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].withCompletion);
    EXPECT_EQ(calls[3].kind, driver::Call::Kind::EvaluateJavaScript);
    EXPECT_EQ(calls[3].text, "window.scrollTo(0, 0)");
    EXPECT_FALSE(calls[3].withCompletion);
}

TEST_F(ScriptedWebViewTest, NothingReachesAViewThatIsGone) {
    driver::answer("https://service.test/", Answer::page(""));
    bool completed = false;
    view->loadRequest(Request{"https://service.test/"});
    view->evaluateJavaScript("1",
                             [&](const Value&, const std::optional<Error>&) { completed = true; });
    // The number of views the driver counts as alive.
    int before = driver::liveViews();
    // The view is destroyed while a load and a script are still pending.
    view.reset();
    EXPECT_EQ(driver::liveViews(), before - 1);
    settle();
    // The pending completion is dropped rather than called, and no notice reaches the recorder.
    EXPECT_FALSE(completed);
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_FALSE(driver::followLink("https://service.test/")) << "no live view to act on";
}

// Addresses made at run time (a query with a random state) are answered by a responder; the
// user's own navigation is not a call.
TEST_F(ScriptedWebViewTest, AResponderAnswersAndTheUserFollowsALink) {
    // Answers addresses built at run time by prefix or exact match; anything else, including the
    // callback the submit page redirects to, gets nullopt and so is unscripted.
    driver::setResponder([](const std::string& url) -> std::optional<Answer> {
        if (url.starts_with("https://service.test/authorize?"))
            return Answer::page("<form>sign in</form>");
        if (url == "https://service.test/submit")
            return Answer::redirect("http://127.0.0.1/callback?code=c");
        return std::nullopt;
    });
    view->loadRequest(Request{"https://service.test/authorize?state=r4nd"});
    settle();
    // Acts as the user following a link on the live view; it returns false when there is none.
    ASSERT_TRUE(driver::followLink("https://service.test/submit"));
    settle();
    std::vector<Kind> kinds;
    for (const auto& h : recorder.heard)
        kinds.push_back(h.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Finish, Kind::Redirect}))
        << "the callback itself cannot be reached, which is not reported";
    EXPECT_EQ(recorder.heard[1].url, "http://127.0.0.1/callback?code=c");
    // Only the loadRequest is a call; the followed link is not.
    EXPECT_EQ(driver::calls().size(), 1u);
    // Two notices: the Finish of the form page and the Redirect after the submit.
    EXPECT_EQ(driver::notices().size(), 2u);
}

// Notifications are events: a modal run started inside a main-queue task, which serves events
// only, still hears them.
TEST_F(ScriptedWebViewTest, AModalRunInsideAMainQueueTaskHearsTheNavigation) {
    driver::answer("https://service.test/", Answer::redirect("https://service.test/next"));
    driver::answer("https://service.test/next", Answer::page(""));
    bool ended = false;
    // The load starts inside a main-queue task, and runModal runs until the Redirect and the
    // Finish are heard; the test only passes if notices reach a modal run that serves events only.
    dispatch::mainQueue().async([&] {
        view->loadRequest(Request{"https://service.test/"});
        dispatch::runModal([&] { return recorder.heard.size() == 2; });
        ended = true;
    });
    // Fails the test if the task, and so the modal run, has not ended within the limit.
    ASSERT_TRUE(dispatch::runUntil([&] { return ended; }, 10));
    EXPECT_EQ(recorder.heard.back().kind, Kind::Finish);
}

// A back end whose methods do nothing and whose URL is fixed, so a view it makes can be told apart
// from a scripted one.
class CountingWebView : public WebView {
  public:
    void loadHTMLString(const std::string&, const std::optional<std::string>&) override {}
    void loadRequest(const Request&) override {}
    void evaluateJavaScript(const std::string&, platform::webview::ScriptCompletion) override {}
    std::optional<std::string> URL() const override { return "made:by-factory"; }
};

TEST_F(ScriptedWebViewTest, TheInstalledBackEndMakesTheViews) {
    // The id of the driver's latest view, taken before the factory is installed.
    int made = driver::latestView();
    platform::webview::setFactory([] { return std::make_unique<CountingWebView>(); });
    auto other = platform::webview::makeWebView();
    // An empty factory puts back the scripted back end.
    platform::webview::setFactory({});
    EXPECT_EQ(other->URL(), "made:by-factory");
    // The factory's view never reached the driver, so its latest view is unchanged.
    EXPECT_EQ(driver::latestView(), made);
    auto scripted = platform::webview::makeWebView();
    // Once the factory is removed, makeWebView goes through the driver again, and the driver's
    // latest view goes up by one.
    EXPECT_EQ(driver::latestView(), made + 1);
}

}  // namespace
