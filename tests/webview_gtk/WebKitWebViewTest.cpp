/*
 * Drives the GTK WebKit web view through the main loop of the dispatch layer, against the emulator
 * and small local servers. The tests check which navigation notices the delegate hears and with
 * which address, how script results and errors come back, and how the widget sits in a window. For
 * each test the fixture makes a view and a Recorder delegate and routes /page and /callback. A
 * test starts loads and iterates the loop until a notice or condition arrives, then often iterates
 * a little longer so that late, unwanted notices would show up.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtk/gtk.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <webkit2/webkit2.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/webview/WebViewError.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace webview = platform::webview;
using platform::Error;
using platform::Value;
using qv::test::Emulator;
using qv::test::Reply;
using webview::Request;
using webview::WebView;

namespace {

// The three delegate notices that a Recorder tells apart.
enum class Kind { Redirect, Finish, Fail };

// url is the view's address at the moment of the notice; for a redirect it is already the target.
struct Heard {
    Kind kind;
    std::string url;
    std::optional<Error> error;
};

class Recorder : public webview::NavigationDelegate {
  public:
    // Records the notice before calling onRedirect, so the callback finds its own notice in heard
    // and may start a new load from inside the notice.
    void webViewDidReceiveServerRedirectForProvisionalNavigation(WebView& webView) override {
        heard.push_back({Kind::Redirect, webView.URL().value_or(""), std::nullopt});
        if (onRedirect)
            onRedirect(webView);
    }
    void webViewDidFinishNavigation(WebView& webView) override {
        heard.push_back({Kind::Finish, webView.URL().value_or(""), std::nullopt});
    }
    void webViewDidFailNavigation(WebView& webView, const Error& error) override {
        heard.push_back({Kind::Fail, webView.URL().value_or(""), error});
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& h : heard)
            out.push_back(h.kind);
        return out;
    }

    std::vector<Heard> heard;
    std::function<void(WebView&)> onRedirect;
};

// WebKitGTK delivers everything from GLib's default main context, which the main loop of the
// dispatch layer iterates.
bool iterateUntil(const std::function<bool()>& done, double seconds = 20) {
    return dispatch::runUntil(done, seconds);
}

// The predicate never holds, so the loop runs the whole time. Tests use this to let stray notices
// arrive before asserting that there were none.
void iterateFor(double seconds) {
    dispatch::runUntil([] { return false; }, seconds);
}

// Counts the engine's own ends of loads (it ends failed and cancelled loads too), so that a test
// knows a load is over when the delegate is told nothing.
class EngineLoads {
  public:
    // Connects straight to the widget's load-changed signal, bypassing the delegate, with this as
    // the handler's data.
    explicit EngineLoads(WebView& webView) : view_(webview::gtk::widget(webView)) {
        id_ = g_signal_connect(view_, "load-changed", G_CALLBACK(onChanged), this);
    }
    // Disconnecting here stops the signal from reaching a destroyed counter. Copies are deleted
    // because two objects would disconnect the same handler id.
    ~EngineLoads() { g_signal_handler_disconnect(view_, id_); }
    EngineLoads(const EngineLoads&) = delete;
    EngineLoads& operator=(const EngineLoads&) = delete;

    int finished() const { return finished_; }

  private:
    // Other load events, such as started or committed, are ignored.
    static void onChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED)
            ++static_cast<EngineLoads*>(data)->finished_;
    }
    GtkWidget* view_;
    gulong id_ = 0;
    int finished_ = 0;
};

// Filled once by the completion; called tells a missing completion apart from one with an empty
// result.
struct ScriptOutcome {
    bool called = false;
    Value result;
    std::optional<Error> error;
};

class WebKitWebViewTest : public qv::test::QvTest {
  protected:
    // The emulator routes added here answer every test. ASSERT_NE in SetUp stops the test when the
    // view has no GTK widget.
    void SetUp() override {
        QvTest::SetUp();
        view = webview::makeWebView();
        ASSERT_NE(webview::gtk::widget(*view), nullptr) << "the WebKitGTK back end is installed";
        view->setNavigationDelegate(&recorder);
        emulator.route("GET", "/page", [](const auto&, Emulator&) {
            return Reply(200, "<html><head><title>Quorvane test</title></head><body>page</body>",
                         "text/html; charset=utf-8");
        });
        emulator.route("GET", "/callback", [](const auto&, Emulator&) {
            return Reply(200, "<html><head><title>callback</title></head></html>",
                         "text/html; charset=utf-8");
        });
    }

    void TearDown() override {
        // Stalls added by a test are released before the view is destroyed.
        emulator.releaseStalls();
        view.reset();
        QvTest::TearDown();
    }

    // Loads `url` and serves the main loop until the load has ended (redirects go on).
    void loadAndFinish(const std::string& url) {
        // Waits for a notice newer than before that is not a redirect, since a redirect keeps the
        // load going. The last notice must then be a finish.
        std::size_t before = recorder.heard.size();
        view->loadRequest(Request{url});
        ASSERT_TRUE(iterateUntil([&] {
            return recorder.heard.size() > before && recorder.heard.back().kind != Kind::Redirect;
        }));
        ASSERT_EQ(recorder.heard.back().kind, Kind::Finish);
    }

    ScriptOutcome evaluate(const std::string& script) {
        ScriptOutcome outcome;
        view->evaluateJavaScript(script,
                                 [&](const Value& result, const std::optional<Error>& error) {
                                     outcome = {true, result, error};
                                 });
        // The completion must come from a later loop iteration, never from inside
        // evaluateJavaScript.
        EXPECT_FALSE(outcome.called) << "a completion comes from the main loop";
        EXPECT_TRUE(iterateUntil([&] { return outcome.called; }));
        return outcome;
    }

    Emulator emulator;
    Recorder recorder;
    // Declared after recorder, so the view is destroyed first and never holds a delegate pointer
    // to a destroyed recorder.
    std::unique_ptr<WebView> view;
};

TEST_F(WebKitWebViewTest, LoadsAPageFromTheEmulator) {
    loadAndFinish(emulator.origin() + "/page");
    EXPECT_EQ(recorder.heard.back().url, emulator.origin() + "/page");
    EXPECT_EQ(view->URL(), emulator.origin() + "/page");
    // Exactly one request was made, so the load was neither retried nor repeated.
    EXPECT_EQ(emulator.count("GET", "/page"), 1u);
    EXPECT_EQ(evaluate("document.title").result, Value("Quorvane test"));
}

TEST_F(WebKitWebViewTest, HtmlTextWithoutABaseAddressFinishesAsAboutBlank) {
    view->loadHTMLString("<html><center>Loading Clio sign-in page</center></html>", std::nullopt);
    // loadHTMLString makes no request, so the test waits for the first notice instead of a request
    // count.
    ASSERT_TRUE(iterateUntil([&] { return !recorder.heard.empty(); }));
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Finish});
    EXPECT_EQ(view->URL(), "about:blank");
    EXPECT_EQ(evaluate("document.body.textContent").result, Value("Loading Clio sign-in page"));
}

// The emulator's authorisation page redirects to the callback address with the code and the
// state: the notice comes with the callback as the current address, before it is asked for.
TEST_F(WebKitWebViewTest, AServerRedirectIsReportedWithItsTargetBeforeTheTargetLoads) {
    const std::string callback = emulator.origin() + "/callback";
    // Starts at 99 so that a notice that never fires cannot pass as zero requests.
    std::size_t callbackRequestsAtNotice = 99;
    recorder.onRedirect = [&](WebView&) {
        callbackRequestsAtNotice = emulator.count("GET", "/callback");
    };
    const std::string authorize =
        emulator.origin() +
        "/oauth/authorize?response_type=code&client_id=" + Emulator::clientId(0) +
        "&redirect_uri=http%3A%2F%2F" + emulator.hostAndPort() + "%2Fcallback&state=S7ate";
    loadAndFinish(authorize);
    ASSERT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Redirect, Kind::Finish}));
    const std::string& target = recorder.heard[0].url;
    EXPECT_TRUE(target.starts_with(callback + "?code=")) << target;
    EXPECT_TRUE(target.ends_with("&state=S7ate")) << target;
    EXPECT_EQ(callbackRequestsAtNotice, 0u) << "the target was asked for before the notice";
    EXPECT_EQ(emulator.count("GET", "/callback"), 1u);
    EXPECT_EQ(recorder.heard[1].url, target);
}

// The sign-in's own order: a blank page, the placeholder text and the authorisation page at
// once. The engine may finish a blank page before it takes the next load (then that finish is
// told, with the blank page's address); a load it cancels is told of neither as a failure nor as
// a finish, and the last load is told of in full.
TEST_F(WebKitWebViewTest, LoadsStartedOneAfterTheOtherAreNeverReportedAsFailures) {
    view->loadRequest(Request{"about:blank"});
    view->loadHTMLString("<html><center>Loading Clio sign-in page</center></html>", std::nullopt);
    loadAndFinish(emulator.origin() +
                  "/oauth/authorize?response_type=code&client_id=" + Emulator::clientId(0) +
                  "&redirect_uri=http%3A%2F%2F" + emulator.hostAndPort() + "%2Fcallback&state=abc");
    // The extra loop time lets any late notice of the cancelled loads show up before the list is
    // checked.
    iterateFor(0.3);
    ASSERT_GE(recorder.heard.size(), 2u);
    // The last two notices are the authorisation load's redirect and finish. Anything before them
    // can only be finishes of blank pages, and there may be none.
    const auto redirect = recorder.heard.end() - 2;
    EXPECT_EQ(redirect->kind, Kind::Redirect);
    EXPECT_TRUE(redirect->url.starts_with(emulator.origin() + "/callback?code="));
    EXPECT_EQ(recorder.heard.back().kind, Kind::Finish);
    EXPECT_EQ(recorder.heard.back().url, redirect->url);
    for (auto it = recorder.heard.begin(); it != redirect; ++it) {
        EXPECT_EQ(it->kind, Kind::Finish);
        EXPECT_EQ(it->url, "about:blank");
    }
}

TEST_F(WebKitWebViewTest, EveryHopOfARedirectChainIsReported) {
    // hop1 answers 302 to hop2, which answers 301 to /page, giving two redirects, each reported
    // with its target.
    emulator.route("GET", "/hop1", [&](const auto&, Emulator&) {
        return Reply(302, "", "text/html", {{"Location", emulator.origin() + "/hop2"}});
    });
    emulator.route("GET", "/hop2", [&](const auto&, Emulator&) {
        return Reply(301, "", "text/html", {{"Location", emulator.origin() + "/page"}});
    });
    std::vector<std::size_t> pageRequestsAtNotice;
    recorder.onRedirect = [&](WebView&) {
        pageRequestsAtNotice.push_back(emulator.count("GET", "/page"));
    };
    loadAndFinish(emulator.origin() + "/hop1");
    ASSERT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Redirect, Kind::Redirect, Kind::Finish}));
    EXPECT_EQ(recorder.heard[0].url, emulator.origin() + "/hop2");
    EXPECT_EQ(recorder.heard[1].url, emulator.origin() + "/page");
    // Both counts are 0, so neither notice came after /page was requested.
    EXPECT_EQ(pageRequestsAtNotice, (std::vector<std::size_t>{0, 0}));
}

// Only the main frame's navigations are told: a frame of the page that is redirected is not.
TEST_F(WebKitWebViewTest, ARedirectInsideAFrameOfThePageIsNotReported) {
    emulator.route("GET", "/framing", [](const auto&, Emulator&) {
        return Reply(200, "<html><body><iframe src=\"/moved-frame\"></iframe></body></html>",
                     "text/html; charset=utf-8");
    });
    emulator.route("GET", "/moved-frame", [&](const auto&, Emulator&) {
        return Reply(302, "", "text/html", {{"Location", emulator.origin() + "/framed"}});
    });
    emulator.route("GET", "/framed", [](const auto&, Emulator&) {
        return Reply(200, "<p>inner</p>", "text/html; charset=utf-8");
    });
    loadAndFinish(emulator.origin() + "/framing");
    // Waiting for /framed proves that the frame's redirect was followed; the short extra wait
    // gives any frame notice time to arrive.
    ASSERT_TRUE(iterateUntil([&] { return emulator.count("GET", "/framed") == 1; }));
    iterateFor(0.2);
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Finish});
    EXPECT_EQ(view->URL(), emulator.origin() + "/framing");
}

// The sign-in may end its run from the notice and load the next page at once: the redirect
// target is then never asked for.
TEST_F(WebKitWebViewTest, ALoadStartedFromTheRedirectNoticeReplacesTheTarget) {
    // Loading from within the notice cancels the redirected load, so /callback is never requested
    // and the finish heard is that of the HTML text at about:blank.
    recorder.onRedirect = [](WebView& webView) {
        webView.loadHTMLString("<html><head><title>next</title></head></html>", std::nullopt);
    };
    emulator.route("GET", "/moved", [&](const auto&, Emulator&) {
        return Reply(302, "", "text/html", {{"Location", emulator.origin() + "/callback"}});
    });
    view->loadRequest(Request{emulator.origin() + "/moved"});
    // The test waits for two notices: the redirect and the finish of the replacement load.
    ASSERT_TRUE(iterateUntil([&] { return recorder.heard.size() == 2; }));
    iterateFor(0.3);
    ASSERT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Redirect, Kind::Finish}));
    EXPECT_EQ(recorder.heard[0].url, emulator.origin() + "/callback");
    EXPECT_EQ(recorder.heard[1].url, "about:blank");
    EXPECT_EQ(emulator.count("GET", "/callback"), 0u);
    EXPECT_EQ(evaluate("document.title").result, Value("next"));
}

// The sign-in runs modally, possibly inside a main-queue task, where the loop serves events only:
// the engine's notices still come.
TEST_F(WebKitWebViewTest, AModalRunInsideAMainQueueTaskHearsTheEngine) {
    bool ended = false;
    // The load and the modal run both happen inside a main-queue task. runModal runs until the
    // first notice arrives, and the outer loop waits for the task to end.
    dispatch::mainQueue().async([&] {
        EXPECT_TRUE(dispatch::insideMainQueueTask());
        view->loadRequest(Request{emulator.origin() + "/page"});
        dispatch::runModal([&] { return !recorder.heard.empty(); });
        ended = true;
    });
    ASSERT_TRUE(iterateUntil([&] { return ended; }));
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Finish});
}

struct ScriptCase {
    const char* name;
    const char* script;
    Value result;
    long errorCode;  // 0: none
};

// Runs the fixture once for each ScriptCase below.
class WebKitScriptTest : public WebKitWebViewTest,
                         public testing::WithParamInterface<ScriptCase> {};

TEST_P(WebKitScriptTest, AScriptResultComesBack) {
    const auto& c = GetParam();
    // The loaded page gives the scripts a document, and the first notice shows that it is ready.
    view->loadHTMLString("<html><head><title>t</title></head><body>b</body></html>", std::nullopt);
    ASSERT_TRUE(iterateUntil([&] { return !recorder.heard.empty(); }));
    auto outcome = evaluate(c.script);
    EXPECT_EQ(outcome.result, c.result);
    if (c.errorCode == 0) {
        // gtest evaluates the streamed description only when the expectation fails, which is when
        // an error is present.
        EXPECT_FALSE(outcome.error) << outcome.error->description;
    } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, webview::kWebViewErrorDomain);
        EXPECT_EQ(outcome.error->code, c.errorCode);
    }
}

// Test names come from each case's name. undefined and null both come back as an empty Value. A
// thrown error and a function result also come back with an empty Value, each with its own error
// code.
INSTANTIATE_TEST_SUITE_P(
    Scripts, WebKitScriptTest,
    testing::Values(
        ScriptCase{"text", "document.title + '!'", Value("t!"), 0},
        ScriptCase{"integer", "40 + 2", Value(42), 0}, ScriptCase{"real", "1 / 4", Value(0.25), 0},
        ScriptCase{"boolean", "1 < 2", Value(true), 0},
        ScriptCase{"undefined", "void 0", Value(), 0}, ScriptCase{"null", "null", Value(), 0},
        ScriptCase{"list", "[1, 'a', [true]]", Value(Value::List{1, "a", Value::List{true}}), 0},
        ScriptCase{"table", "({a: 1, b: {c: 'd'}})",
                   Value(Value::Table{{"a", 1}, {"b", Value::Table{{"c", "d"}}}}), 0},
        ScriptCase{"exception", "throw new Error('boom')", Value(), webview::kScriptException},
        ScriptCase{"function", "(function () {})", Value(), webview::kScriptResultUnsupported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebKitWebViewTest, AScriptWithoutCompletionRunsInThePage) {
    loadAndFinish(emulator.origin() + "/page");
    // No completion is passed; the evaluation that follows shows that the script ran.
    view->evaluateJavaScript("document.title = 'changed'");
    EXPECT_EQ(evaluate("document.title").result, Value("changed"));
}

TEST_F(WebKitWebViewTest, ACompletionIsDroppedWhenTheViewGoesFirst) {
    loadAndFinish(emulator.origin() + "/page");
    bool called = false;
    view->evaluateJavaScript("1",
                             [&](const Value&, const std::optional<Error>&) { called = true; });
    // The view is destroyed before the loop runs again, so any completion could only arrive after
    // its view is gone.
    view.reset();
    iterateFor(0.3);
    EXPECT_FALSE(called);
}

// 127.0.0.1 on a port nobody listens on.
int closedPort() {
    // Binding to port 0 lets the system choose a free loopback port, and closing the socket right
    // away leaves that port with no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(WebKitWebViewTest, AHostThatCannotBeReachedIsNotReportedAndThePageStays) {
    loadAndFinish(emulator.origin() + "/page");
    // Created after the first load, and heard is cleared, so that only the failing load's end is
    // seen.
    EngineLoads engine(*view);
    recorder.heard.clear();
    view->loadRequest(Request{"http://127.0.0.1:" + std::to_string(closedPort()) + "/"});
    ASSERT_TRUE(iterateUntil([&] { return engine.finished() == 1; }))
        << "the engine ends the failed load";
    iterateFor(0.2);
    EXPECT_TRUE(recorder.heard.empty()) << "a failure before any content is not reported";
    EXPECT_EQ(evaluate("document.title").result, Value("Quorvane test"))
        << "no error page replaces what the view shows";
}

TEST_F(WebKitWebViewTest, ALoadReplacedByTheNextIsNotReported) {
    // /slow never answers, so its load stays in progress until the second load replaces it.
    // Waiting for its request makes sure the first load has really started.
    emulator.addFault("GET", "/slow", qv::test::Fault{.stall = true});
    EngineLoads engine(*view);
    view->loadRequest(Request{emulator.origin() + "/slow"});
    ASSERT_TRUE(iterateUntil([&] { return emulator.count("GET", "/slow") == 1; }));
    view->loadRequest(Request{emulator.origin() + "/page"});
    ASSERT_TRUE(iterateUntil([&] { return !recorder.heard.empty(); }));
    iterateFor(0.3);
    ASSERT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Finish});
    EXPECT_EQ(recorder.heard[0].url, emulator.origin() + "/page");
}

// The page's first bytes arrive, then the server drops the connection: a failure after content.
TEST_F(WebKitWebViewTest, AFailureAfterContentArrivedIsReported) {
    httplib::Server server;
    server.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        // The response claims 1 MiB (1 << 20 bytes), but only the first call writes anything: the
        // head of the page and 64 KiB of text. The call at a later offset returns false, which
        // ends the connection before that length is reached.
        response.set_content_provider(
            1 << 20, "text/html", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;  // drops the connection half way
                const std::string start =
                    "<html><head><title>cut</title></head><body>" + std::string(64 * 1024, 'x');
                sink.write(start.data(), start.size());
                return true;
            });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    view->loadRequest(Request{"http://127.0.0.1:" + std::to_string(port) + "/cut"});
    // The result is kept and asserted only after the server is stopped and its thread joined, so a
    // failed assertion never leaves a joinable std::thread to be destroyed.
    bool ended = iterateUntil([&] { return !recorder.heard.empty(); });
    server.stop();
    listener.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Fail});
    EXPECT_EQ(recorder.heard[0].error->code, webview::kLoadFailed);
}

// A self-signed certificate for 127.0.0.1, made for this run.
struct SelfSigned {
    // X509 version 2 is the zero-based code for version 3. The certificate is valid for an hour
    // either side of now, and its issuer is its own subject.
    SelfSigned() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

TEST_F(WebKitWebViewTest, ASelfSignedHttpsPageFails) {
    SelfSigned identity;
    httplib::SSLServer server(identity.cert, identity.key);
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler runs on the listener thread while the test reads the count on the
    // main thread.
    std::atomic<int> served{0};
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        ++served;
        response.set_content("<title>secret</title>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });

    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    view->loadRequest(Request{url});
    ASSERT_TRUE(iterateUntil([&] { return !recorder.heard.empty(); }));
    iterateFor(0.2);
    server.stop();
    listener.join();

    ASSERT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Fail});
    ASSERT_TRUE(recorder.heard[0].error);
    EXPECT_EQ(recorder.heard[0].error->domain, webview::kWebViewErrorDomain);
    EXPECT_EQ(recorder.heard[0].error->code, webview::kServerCertificateUntrusted);
    EXPECT_EQ(served, 0) << "nothing is asked of a server that is not trusted";
}

TEST_F(WebKitWebViewTest, TheWidgetIsEmbeddedAndLeavesItsWindowWithTheView) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* widget = webview::gtk::widget(*view);
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(widget));
    // The widget is added to a window and shown before the load, so the load runs in a shown
    // widget.
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_show_all(window);
    loadAndFinish(emulator.origin() + "/page");
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), widget);
    // Destroying the view removes its widget from the window, leaving the window without a child.
    view.reset();
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr);
    gtk_widget_destroy(window);

    // With the factory cleared, makeWebView gives a view without a GTK widget, and install() is
    // expected to return true afterwards.
    webview::setFactory({});
    auto scripted = webview::makeWebView();
    EXPECT_TRUE(webview::gtk::install());
    EXPECT_EQ(webview::gtk::widget(*scripted), nullptr) << "a scripted view has no widget";
}

}  // namespace
