/*
 * Tests the sign-in window controller against the service emulator, driving a scripted web view
 * instead of a browser. The view's responder fetches each address on the emulator's host over HTTP
 * and turns the reply into a page or a redirect, so a run of performSignInModalForWindow walks the
 * authorisation pages, sees the redirect to the callback address and posts the code to the token
 * endpoint. Tests then read what the view was asked to do (calls), what it was told (notices), the
 * emulator's recorded requests and the credential store. A run that only ends by user action needs
 * whenReady called before it; that starts a helper thread which presses Cancel or close, and the
 * thread must be joined before whenReady is called again. The operating system version override is
 * cleared in both SetUp and TearDown, so a test that sets it leaves nothing behind.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/log/Notifications.h"
#include "platform/store/Settings.h"
#include "platform/ui/Driver.h"
#include "platform/webview/ScriptedWebView.h"
#include "service/ClioAuthWindowController.h"
#include "service/SignInFlow.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Fault;
using qv::test::Reply;
namespace web = platform::webview::driver;
namespace ui = platform::ui::driver;

namespace {

// Token endpoint path; the count of POSTs to it tells whether the window sent a code.
constexpr const char* kToken = "/oauth/token";
// The redirect address SetUp writes into the settings; tests expect it percent-encoded in the
// authorisation address and as-is in the token form.
constexpr const char* kRedirect = "http://localhost/callback";

class ClioAuthWindowTest : public qv::test::ServiceTest {
  protected:
    // The base fixture goes first, then the controller's bundle and the settings it reads; the web
    // view is reset last so each test starts with empty calls and notices.
    void SetUp() override {
        ServiceTest::SetUp();
        ClioAuthWindowController::setBundle(platform::ui::Bundle(QV_BUNDLE_DIR));
        platform::settings::overrideForTesting("oauth.redirect_uri", kRedirect);
        quorvane::signin::setOperatingSystemVersionForTesting(std::nullopt);
        resetWebView();
    }
    // Forgets what the scripted web view saw; it walks the emulator's own pages as a browser
    // would again, and nothing answers at the redirect address.
    void resetWebView() {
        web::reset();
        // Only addresses under the emulator's origin plus "/" are answered; the path and query
        // after the origin are fetched, e.g. origin + "/oauth/authorize?state=s" becomes a GET of
        // "/oauth/authorize?state=s". Any other address, the callback included, gets no answer.
        web::setResponder([this](const std::string& url) -> std::optional<web::Answer> {
            const std::string origin = emulator.origin();
            if (!url.starts_with(origin + "/"))
                return std::nullopt;
            httplib::Client http("127.0.0.1", emulator.port());
            auto answer = http.Get(url.substr(origin.size()));
            if (!answer)
                return web::Answer::unreachable();
            // Every 300–399 status becomes a redirect to its Location header; any other status,
            // errors included, is shown as a page with its body.
            if (answer->status / 100 == 3)
                return web::Answer::redirect(answer->get_header_value("Location"));
            return web::Answer::page(answer->body);
        });
    }
    // The helper is joined first: destroying a joinable std::thread member would terminate the
    // process.
    void TearDown() override {
        if (helper.joinable())
            helper.join();
        quorvane::signin::setOperatingSystemVersionForTesting(std::nullopt);
        ServiceTest::TearDown();
    }

    static ClioAuthWindowController& controller() {
        return ClioAuthWindowController::sharedWindowController();
    }
    // Writes one key of the emulator's "oauth" settings while holding its mutex, so the write does
    // not race the emulator reading its state.
    void oauth(const char* key, nlohmann::json value) {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["oauth"][key] = std::move(value);
    }
    // Any read status other than Found, a failed read included, comes back as nullopt, so tests
    // cannot tell a missing secret from an unreadable one.
    std::optional<std::string> stored(const char* name) {
        auto r = store().read(name);
        if (r.status != platform::CredentialStore::ReadStatus::Found)
            return std::nullopt;
        return r.secret;
    }
    // Acts as the user once `ready` holds during the run that the test then starts: presses
    // the window's Cancel button, or its close button.
    void whenReady(std::function<bool()> ready, bool closeInstead = false) {
        // The thread gives up without clicking if the window never shows within 20 s; if it shows
        // but `ready` never holds, it still clicks so the modal run ends instead of hanging the
        // test. Assigning to helper while it is still joinable would terminate.
        helper = std::thread([ready = std::move(ready), closeInstead] {
            auto number = ui::waitForVisibleWindow("ClioAuthWindow", 20);
            if (!number) {
                ADD_FAILURE() << "waited 20 s for the sign-in window to show";
                return;
            }
            if (!ui::waitUntil(ready, 20))
                ADD_FAILURE() << "waited 20 s in the sign-in window for what the user acts on; "
                                 "its run is ended all the same";
            if (closeInstead)
                ui::clickCloseButton(*number);
            else
                ui::click(*number, "cancelButton");
        });
    }
    // True once the web view was told of a redirect to `prefix`...
    static bool redirectedTo(const std::string& prefix) {
        // Scans every notice so far, so a redirect from an earlier run still counts unless
        // web::reset ran in between.
        for (const auto& n : web::notices())
            if (n.kind == web::Notice::Kind::Redirect && n.url.starts_with(prefix))
                return true;
        return false;
    }
    // The address the scripted view asked for first on the emulator's host.
    std::string authorizationAddress() const {
        // Returns an empty string when no such load was asked for.
        for (const auto& c : web::calls())
            if (c.kind == web::Call::Kind::LoadRequest && c.text.starts_with(emulator.origin()))
                return c.text;
        return {};
    }

    std::thread helper;
};

// The controller is one shared instance whose window is loaded but hidden; its web view sits
// inside the "webView" placeholder and the controller is its navigation delegate.
TEST_F(ClioAuthWindowTest, OneControllerWithItsWebViewInThePlaceholder) {
    ClioAuthWindowController& first = controller();
    EXPECT_EQ(&first, &controller());
    EXPECT_TRUE(first.isWindowLoaded());
    ASSERT_NE(first.wkWebView(), nullptr);
    EXPECT_EQ(first.wkWebView()->navigationDelegate(), &first);
    EXPECT_TRUE(first.matters().empty());
    EXPECT_EQ(&first.dataManager(), &data());
    EXPECT_TRUE(first.script());
    EXPECT_TRUE(first.output());
    EXPECT_TRUE(first.button());
    auto placeholder = first.window()->viewWithIdentifier("webView");
    auto* custom = dynamic_cast<platform::ui::CustomView*>(placeholder.get());
    ASSERT_NE(custom, nullptr);
    auto* host = dynamic_cast<VZQWebViewHost*>(custom->content().get());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(&host->webView(), first.wkWebView());
    EXPECT_FALSE(first.window()->isVisible());
}

TEST_F(ClioAuthWindowTest, SignsInThroughTheServicePagesAndStoresThePair) {
    oauth("hops", 2);
    std::vector<std::string> posted;
    // Collects each renewal notification; the observer is removed before the count is checked, so
    // later posts cannot add to it.
    const int observer = platform::notifications::addObserver(
        "notification.token.renewed", [&](const std::string& n) { posted.push_back(n); });

    EXPECT_TRUE(controller().performSignInModalForWindow(nullptr));

    // about:blank, the placeholder text, then the authorisation page.
    auto calls = web::calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, web::Call::Kind::LoadRequest);
    EXPECT_EQ(calls[0].text, "about:blank");
    EXPECT_EQ(calls[1].kind, web::Call::Kind::LoadHTMLString);
    EXPECT_EQ(calls[1].text, "<html><center>Loading Clio sign-in page</center></html>");
    EXPECT_FALSE(calls[1].baseURL);
    // The state in the address is read after the run and is the same value the token form must
    // carry.
    EXPECT_EQ(calls[2].text,
              emulator.origin() + "/oauth/authorize?response_type=code&client_id=" +
                  qv::test::Emulator::clientId(0) +
                  "&redirect_uri=http%3A%2F%2Flocalhost%2Fcallback&state=" + controller().state());
    // Two redirects on the service's host went by; the redirect target was never asked for.
    EXPECT_TRUE(redirectedTo(emulator.origin() + "/oauth/session"));
    // Checks every address the view loaded: a callback load would mean the code left through the
    // browser instead of the token request.
    for (const auto& url : web::requested())
        EXPECT_FALSE(url.starts_with(kRedirect)) << url;

    // Exactly one exchange, with the client id and secret in the form body rather than an
    // Authorization header.
    ASSERT_EQ(emulator.count("POST", kToken), 1u);
    auto request = emulator.requests("POST", kToken).front();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    auto form = request.form();
    EXPECT_EQ(form.find("grant_type")->second, "authorization_code");
    EXPECT_EQ(form.find("redirect_uri")->second, kRedirect);
    EXPECT_EQ(form.find("state")->second, controller().state());
    EXPECT_EQ(form.find("client_id")->second, qv::test::Emulator::clientId(0));
    EXPECT_EQ(form.find("client_secret")->second, qv::test::Emulator::clientSecret(0));

    auto access = stored("ClioToken");
    ASSERT_TRUE(access);
    EXPECT_TRUE(emulator.isAccessTokenValid(*access));
    EXPECT_TRUE(emulator.isRefreshTokenValid(*stored("RefreshClioToken")));
    EXPECT_EQ(data().clioToken(), access);
    platform::notifications::removeObserver(observer);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_FALSE(controller().window()->isVisible());

    // The next request carries the new token.
    emulator.clearRequests();
    EXPECT_TRUE(data().isTokenValid());
    EXPECT_EQ(emulator.requests().front().header("Authorization"), "Bearer " + *access);
}

// Two runs in a row each get a new 32-character state.
TEST_F(ClioAuthWindowTest, EachRunHasAFreshState) {
    ASSERT_TRUE(controller().performSignInModalForWindow(nullptr));
    const std::string first = controller().state();
    ASSERT_TRUE(controller().performSignInModalForWindow(nullptr));
    EXPECT_NE(controller().state(), first);
    EXPECT_EQ(first.size(), 32u);
}

// With the emulator told to refuse, the redirect carries error=access_denied and no code is ever
// posted.
TEST_F(ClioAuthWindowTest, ARefusalSignsNobodyIn) {
    oauth("hops", 1);
    oauth("deny", true);
    EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
    EXPECT_TRUE(redirectedTo(std::string(kRedirect) + "?error=access_denied"));
    EXPECT_EQ(emulator.count("POST", kToken), 0u);
    EXPECT_FALSE(stored("ClioToken"));
    EXPECT_FALSE(data().clioToken());
}

// Where the service's page sends the user, and what the window makes of it.
TEST_F(ClioAuthWindowTest, TheRedirectTable) {
    // TokenRequest: the code is posted; Stop: the run ends by itself with nothing posted;
    // StaysOpen: the window waits until the helper presses Cancel.
    enum class End { TokenRequest, Stop, StaysOpen };
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> target;
        End end;
        // The code value the token form is expected to carry.
        std::string sentCode = "";
    };
    const std::string r = kRedirect;
    // By these cases the callback is matched on scheme and host, the scheme without regard to
    // case, and not on port or path; a code beside an error is still sent; a query piece with two
    // "=" is not taken as a code; an escaped plus is decoded before sending.
    const std::vector<Case> cases = {
        {"another host", [](auto& s) { return "http://127.0.0.2/callback?code=c1&state=" + s; },
         End::StaysOpen},
        {"no state", [r](auto&) { return r + "?code=c1"; }, End::Stop},
        {"a wrong state", [r](auto&) { return r + "?code=c1&state=other"; }, End::Stop},
        {"code and error", [r](auto& s) { return r + "?error=x&code=c1&state=" + s; },
         End::TokenRequest, "c1"},
        {"an error", [r](auto& s) { return r + "?error=access_denied&state=" + s; }, End::Stop},
        {"neither", [r](auto& s) { return r + "?state=" + s; }, End::StaysOpen},
        {"a piece with two =", [r](auto& s) { return r + "?code=c1=c2&state=" + s; },
         End::StaysOpen},
        {"an escaped plus", [r](auto& s) { return r + "?code=a%2Bb&state=" + s; },
         End::TokenRequest, "a+b"},
        {"another port and path",
         [](auto& s) { return "http://localhost:8443/elsewhere?code=c9&state=" + s; },
         End::TokenRequest, "c9"},
        {"the scheme in capitals",
         [](auto& s) { return "HTTP://localhost/callback?code=c8&state=" + s; }, End::TokenRequest,
         "c8"},
        // The callback's host under another scheme is no callback: its code is never sent.
        {"a script address", [](auto& s) { return "javascript://localhost/?code=c7&state=" + s; },
         End::StaysOpen},
        {"another scheme", [](auto& s) { return "https://localhost/callback?code=c6&state=" + s; },
         End::StaysOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web::reset();
        emulator.clearRequests();
        // The case is captured by reference; that holds because the helper is joined and the run
        // over before the loop moves on.
        web::setResponder([&](const std::string& url) -> std::optional<web::Answer> {
            if (url.starts_with(emulator.origin() + "/oauth/authorize"))
                return web::Answer::redirect(c.target(controller().state()));
            return std::nullopt;
        });
        // Only StaysOpen runs need a user: the helper presses Cancel once any redirect notice has
        // been seen.
        if (c.end == End::StaysOpen) {
            whenReady([] {
                for (const auto& n : web::notices())
                    if (n.kind == web::Notice::Kind::Redirect)
                        return true;
                return false;
            });
        }
        EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
        if (helper.joinable())
            helper.join();
        EXPECT_TRUE(redirectedTo(c.target(controller().state()).substr(0, 20)));
        // ASSERT ends the whole table at the first case with a wrong POST count.
        ASSERT_EQ(emulator.count("POST", kToken), c.end == End::TokenRequest ? 1u : 0u);
        if (c.end == End::TokenRequest) {
            auto request = emulator.requests("POST", kToken).front();
            EXPECT_EQ(request.form().find("code")->second, c.sentCode);
            // The raw body must keep the plus escaped; a bare "+" in a form body would read back
            // as a space.
            if (c.sentCode == "a+b") {
                EXPECT_NE(request.body.find("code=a%2Bb"), std::string::npos) << request.body;
            }
        }
        EXPECT_FALSE(stored("ClioToken"));
    }
}

// By these cases a 400 status with both tokens still signs in, while a missing or empty refresh
// token, a non-JSON or empty body, a dropped connection or a stall past the time-out do not.
TEST_F(ClioAuthWindowTest, TokenReplies) {
    struct Case {
        const char* name;
        Fault fault;
        bool signsIn;
    };
    const std::string both = R"({"access_token":"A1","refresh_token":"R1"})";
    const std::vector<Case> cases = {
        {"an error status with both tokens", Fault{Reply(400, both)}, true},
        {"no refresh token", Fault{Reply::json({{"access_token", "A1"}})}, false},
        {"an empty refresh token",
         Fault{Reply::json({{"access_token", "A1"}, {"refresh_token", ""}})}, false},
        {"not JSON", Fault{Reply(200, "<html>" + both + "</html>", "text/html")}, false},
        {"an empty answer", Fault{Reply(200, "")}, false},
        {"a transport failure", Fault{.dropConnection = true}, false},
        {"a stall past 3 s", Fault{.stall = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stall waits out the token request's 3 s, in 150 ms; the answered requests
        // keep their time-out, so that a slow build does not time them out.
        platform::clock::setScale(c.fault.stall ? 0.05 : 1.0);
        // Each case starts from a fresh view, one fault on the token endpoint and no token in the
        // store or in memory, so its result comes only from its own reply.
        resetWebView();
        emulator.clearFaults();
        emulator.addFault("POST", kToken, c.fault, 1, -1);
        store().remove("ClioToken");
        data().setClioToken(std::nullopt);
        EXPECT_EQ(controller().performSignInModalForWindow(nullptr), c.signsIn);
        EXPECT_EQ(stored("ClioToken").has_value(), c.signsIn);
        if (c.signsIn) {
            EXPECT_EQ(stored("ClioToken"), "A1");
            EXPECT_EQ(stored("RefreshClioToken"), "R1");
        }
        // Lets a stalled reply go before the next case's run.
        emulator.releaseStalls();
    }
    // The real service's member order signs in (the emulator answers that way).
    platform::clock::setScale(1.0);
    emulator.clearFaults();
    EXPECT_TRUE(controller().performSignInModalForWindow(nullptr));
}

TEST_F(ClioAuthWindowTest, CancelAndCloseStoreNothing) {
    // With the consent page on, the run stops on a shown page; Cancel is tried first, then the
    // close button.
    oauth("consent", true);
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        resetWebView();
        whenReady(
            [] {
                for (const auto& n : web::notices())
                    if (n.kind == web::Notice::Kind::Finish)
                        return true;
                return false;
            },
            close);
        EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
        // Joined before the next pass reassigns helper.
        helper.join();
        // The consent page had finished loading: the user gave up on a shown page.
        const auto notices = web::notices();
        EXPECT_NE(
            std::find_if(notices.begin(), notices.end(),
                         [](const web::Notice& n) { return n.kind == web::Notice::Kind::Finish; }),
            notices.end());
        EXPECT_FALSE(stored("ClioToken"));
        EXPECT_FALSE(controller().window()->isVisible());
    }
}

TEST_F(ClioAuthWindowTest, AFailedNavigationEndsTheRun) {
    // Every page on the emulator fails after its content; the run must end false by itself, with
    // no helper to press anything.
    web::setResponder([&](const std::string& url) -> std::optional<web::Answer> {
        if (url.starts_with(emulator.origin()))
            return web::Answer::failAfterContent();
        return std::nullopt;
    });
    EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
}

TEST_F(ClioAuthWindowTest, AValidTokenInMemoryShowsNoWindow) {
    // With a valid token already in memory the check returns true without loading anything or
    // showing the window.
    signIn();
    EXPECT_TRUE(controller().checkStoredTokenAndIfNeededSignInModallyForWindow(nullptr));
    EXPECT_TRUE(web::calls().empty());
    EXPECT_FALSE(ui::visibleWindow("ClioAuthWindow"));
}

TEST_F(ClioAuthWindowTest, WithoutATokenTheCheckSignsIn) {
    EXPECT_TRUE(controller().checkStoredTokenAndIfNeededSignInModallyForWindow(nullptr));
    EXPECT_TRUE(stored("ClioToken"));
}

TEST_F(ClioAuthWindowTest, ARegionWithoutOAuthAddressEndsAtOnce) {
    // A region the test expects to have no OAuth address: the run ends false with a log line and
    // never touches the view or shows the window.
    client().setServer(2);
    platform::log::Capture log;
    EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
    EXPECT_TRUE(log.contains("Sign-in: the region has no OAuth address; nothing is shown"));
    EXPECT_TRUE(web::calls().empty());
    EXPECT_FALSE(controller().window()->isVisible());
}

// Calling the fix directly must evaluate exactly one script, without completion, on 10.10 with any
// patch number and nothing on other versions; a run on 10.10.5 must then evaluate it after a
// finished load.
TEST_F(ClioAuthWindowTest, ThePageFixRunsOnTenTenOnly) {
    using quorvane::signin::OperatingSystemVersion;
    struct Case {
        OperatingSystemVersion version;
        bool fixes;
    };
    const std::vector<Case> cases = {
        {{10, 10, 5}, true}, {{10, 10, 0}, true}, {{10, 11, 0}, false}, {{6, 1, 0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version.majorVersion) + "." +
                     std::to_string(c.version.minorVersion));
        web::reset();
        quorvane::signin::setOperatingSystemVersionForTesting(c.version);
        controller().yosemiteFix();
        auto calls = web::calls();
        ASSERT_EQ(calls.size(), c.fixes ? 1u : 0u);
        if (c.fixes) {
            EXPECT_EQ(calls[0].kind, web::Call::Kind::EvaluateJavaScript);
            EXPECT_EQ(calls[0].text, quorvane::signin::kYosemiteFixScript);
            EXPECT_FALSE(calls[0].withCompletion);
        }
    }
    // After each finished load of a run.
    resetWebView();
    quorvane::signin::setOperatingSystemVersionForTesting(OperatingSystemVersion{10, 10, 5});
    oauth("consent", true);
    // The helper cancels once any script was evaluated, so the run ends right after the fix was
    // applied.
    whenReady([] {
        for (const auto& c : web::calls())
            if (c.kind == web::Call::Kind::EvaluateJavaScript)
                return true;
        return false;
    });
    EXPECT_FALSE(controller().performSignInModalForWindow(nullptr));
    helper.join();
    bool fixed = false;
    for (const auto& c : web::calls())
        fixed = fixed || (c.kind == web::Call::Kind::EvaluateJavaScript &&
                          c.text == quorvane::signin::kYosemiteFixScript);
    EXPECT_TRUE(fixed);
}

// debug evaluates the script field's text; a text, an integer or a real result is appended after
// two CRLF pairs and scrolled to once, a list or no value appends nothing, and an error is logged
// instead.
TEST_F(ClioAuthWindowTest, TheScriptConsole) {
    struct Case {
        const char* name;
        web::ScriptAnswer answer;
        std::string appended;
        bool logsError;
    };
    const std::vector<Case> cases = {
        {"a text", {platform::Value("ok"), std::nullopt}, "\r\n\r\nok", false},
        {"a number", {platform::Value(42), std::nullopt}, "\r\n\r\n42", false},
        {"a real", {platform::Value(1.5), std::nullopt}, "\r\n\r\n1.5", false},
        {"a list",
         {platform::Value(platform::Value::List{platform::Value(1)}), std::nullopt},
         "",
         false},
        {"nothing", {platform::Value(), std::nullopt}, "", false},
        {"an error",
         {platform::Value(), platform::Error{"WKErrorDomain", 4, "A JavaScript exception"}},
         "",
         true},
    };
    auto& c0 = controller();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c0.output()->setString("before");
        c0.script()->setStringValue("probe()");
        web::answerScript("probe()", c.answer);
        platform::log::Capture log;
        // The scroll count is taken before the call so only this case's scroll is counted.
        const auto scrolled = c0.output()->scrolledToEndCount();
        c0.debug(platform::Value());
        // The completion is an event posted with the evaluation; one posted after it runs later.
        for (int round = 0; round < 2; ++round) {
            bool done = false;
            platform::dispatch::postEvent([&] { done = true; });
            ASSERT_TRUE(platform::dispatch::runUntil([&] { return done; }, 10));
        }
        EXPECT_EQ(c0.output()->string(), "before" + c.appended);
        EXPECT_EQ(c0.output()->scrolledToEndCount(), scrolled + (c.appended.empty() ? 0 : 1));
        // The first captured log line must be "debug", whatever follows.
        EXPECT_EQ(log.lines().front(), "debug");
        EXPECT_EQ(log.contains("error: A JavaScript exception"), c.logsError);
    }
}

// Signing out revokes the token at the emulator; a second sign-out has nothing to revoke and
// returns false, and the stored-token check then fails.
TEST_F(ClioAuthWindowTest, SignOutThroughTheController) {
    auto pair = signIn();
    ASSERT_TRUE(store().write("ClioToken", pair.accessToken));
    EXPECT_TRUE(controller().performSignOut());
    EXPECT_FALSE(emulator.isAccessTokenValid(pair.accessToken));
    EXPECT_FALSE(controller().performSignOut());
    EXPECT_FALSE(data().checkStoredToken());
}

}  // namespace
