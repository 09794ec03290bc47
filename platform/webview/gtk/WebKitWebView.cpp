#include "platform/webview/gtk/WebKitWebView.h"

#include "platform/base/Json.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/webview/WebViewHost.h"

#include <cmath>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/webview/WebViewError.h"

namespace platform::webview::gtk {

namespace {

// One owner per GLib resource.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GObjectHolder = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHolder = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharHolder = std::unique_ptr<gchar, GFree>;

// Largest integer a JavaScript number holds exactly.
constexpr double kMaxExactInteger = 9007199254740992.0;

Value fromJson(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::boolean:
            return Value(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return Value(json.get<std::int64_t>());
        case nlohmann::json::value_t::number_float:
            return Value(json.get<double>());
        case nlohmann::json::value_t::string:
            return Value(json.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value::List list;
            for (const auto& item : json)
                list.push_back(fromJson(item));
            return Value(std::move(list));
        }
        case nlohmann::json::value_t::object: {
            Value::Table table;
            for (const auto& [key, item] : json.items())
                table[key] = fromJson(item);
            return Value(std::move(table));
        }
        default:
            return Value();
    }
}

// The script's value as the interface gives it; an error for values of no kind it holds.
std::optional<Error> toValue(JSCValue* value, Value& out) {
    if (jsc_value_is_undefined(value) || jsc_value_is_null(value))
        return std::nullopt;
    if (jsc_value_is_boolean(value)) {
        out = Value(static_cast<bool>(jsc_value_to_boolean(value)));
        return std::nullopt;
    }
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        if (std::isfinite(number) && number == std::trunc(number) &&
            std::fabs(number) <= kMaxExactInteger)
            out = Value(static_cast<std::int64_t>(number));
        else
            out = Value(number);
        return std::nullopt;
    }
    if (jsc_value_is_string(value)) {
        GCharHolder text(jsc_value_to_string(value));
        out = Value(std::string(text ? text.get() : ""));
        return std::nullopt;
    }
    if (jsc_value_is_array(value) ||
        (jsc_value_is_object(value) && !jsc_value_is_function(value))) {
        GCharHolder json(jsc_value_to_json(value, 0));
        if (json) {
            auto parsed = platform::json::parse(json.get());
            if (!parsed.is_discarded()) {
                out = fromJson(parsed);
                return std::nullopt;
            }
        }
    }
    return scriptResultUnsupportedError("The script's result is of a kind that is not supported");
}

struct PendingScript {
    ScriptCompletion completion;
};

class WebKitView final : public WebView {
  public:
    WebKitView()
        : view_(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()))),
          cancellable_(g_cancellable_new()) {
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view_.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
        g_signal_connect(view_.get(), "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), this);
    }
    // The signal handlers point at this view.
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    ~WebKitView() override {
        // Scripts still running complete as cancelled, into nothing.
        g_cancellable_cancel(cancellable_.get());
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        GtkWidget* widget = GTK_WIDGET(view_.get());
        if (gtk_widget_get_parent(widget))
            gtk_widget_destroy(widget);
    }

    void loadHTMLString(const std::string& html,
                        const std::optional<std::string>& baseURL) override {
        ++loads_;
        webkit_web_view_load_html(view_.get(), html.c_str(), baseURL ? baseURL->c_str() : nullptr);
    }

    void loadRequest(const Request& request) override {
        ++loads_;
        webkit_web_view_load_uri(view_.get(), request.url.c_str());
    }

    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        if (!completion) {
            webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, cancellable_.get(), nullptr, nullptr);
            return;
        }
        webkit_web_view_evaluate_javascript(
            view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            cancellable_.get(), onScriptDone, new PendingScript{std::move(completion)});
    }

    std::optional<std::string> URL() const override {
        if (redirectTarget_)
            return redirectTarget_;
        const gchar* uri = webkit_web_view_get_uri(view_.get());
        if (!uri)
            return std::nullopt;
        return std::string(uri);
    }

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

  private:
    // The engine asks the view whether to follow a server redirect before it requests the
    // target (its own redirect event comes only after the target was asked for): the notice is
    // given here, with the target as the current address.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* self = static_cast<WebKitView*>(data);
        // Frames of a page load after it commits, so a redirect while the main frame's load is
        // provisional is the main frame's.
        if (!webkit_navigation_action_is_redirect(action) || !self->provisional_)
            return FALSE;
        const gchar* target =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const unsigned loads = self->loads_;
        self->redirectTarget_ = target ? target : "";
        if (auto* delegate = self->navigationDelegate())
            delegate->webViewDidReceiveServerRedirectForProvisionalNavigation(*self);
        self->redirectTarget_.reset();
        // A load started from the notice replaces this one: the target is not asked for.
        if (self->loads_ != loads)
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebKitView*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                self->failed_ = false;
                self->provisional_ = true;
                break;
            case WEBKIT_LOAD_REDIRECTED:
                // Told already when the engine asked whether to follow it.
                break;
            case WEBKIT_LOAD_COMMITTED:
                self->provisional_ = false;
                break;
            case WEBKIT_LOAD_FINISHED:
                self->provisional_ = false;
                // The engine ends failed loads with this event too.
                if (!self->failed_) {
                    if (auto* delegate = self->navigationDelegate())
                        delegate->webViewDidFinishNavigation(*self);
                }
                break;
        }
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error,
                                 gpointer data) {
        auto* self = static_cast<WebKitView*>(data);
        self->failed_ = true;
        self->provisional_ = false;
        const bool replaced =
            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        const bool beforeContent = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
        if (!replaced && !beforeContent) {
            if (auto* delegate = self->navigationDelegate())
                delegate->webViewDidFailNavigation(*self, loadFailedError(error->message));
        }
        // Handled: the engine's error page would replace what the view shows and then report a
        // load of its own.
        return TRUE;
    }

    static gboolean onTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
        auto* self = static_cast<WebKitView*>(data);
        self->failed_ = true;
        if (auto* delegate = self->navigationDelegate()) {
            delegate->webViewDidFailNavigation(
                *self, certificateUntrustedError(std::string("The certificate of ") +
                                                 (uri ? uri : "the server") + " is not trusted"));
        }
        // The load has failed already; nothing more to show.
        return TRUE;
    }

    static void onScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
        GError* rawError = nullptr;
        GObjectHolder<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &rawError));
        GErrorHolder error(rawError);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;  // the web view is gone
        Value out;
        std::optional<Error> failure;
        if (error && g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR,
                                     WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
            failure = scriptResultUnsupportedError(error->message);
        else if (error)
            failure = scriptExceptionError(error->message);
        else if (value)
            failure = toValue(value.get(), out);
        pending->completion(failure ? Value() : out, failure);
    }

    GObjectHolder<WebKitWebView> view_;
    GObjectHolder<GCancellable> cancellable_;
    bool failed_ = false;       // the current load failed: its end is no finish
    bool provisional_ = false;  // the main frame's load has started and not committed yet
    unsigned loads_ = 0;        // loads started through this interface
    std::optional<std::string> redirectTarget_;  // the current address during a redirect notice
};

}  // namespace

bool install() {
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    setFactory(makeWebKitWebView);
    // A window drawn by the GTK interface back end shows a web view host as the web view's own
    // widget. The back end adopts the reference it is given; the web view keeps its own.
    platform::ui::gtk::registerWidgetKind("webView", [](platform::ui::View& view) -> GtkWidget* {
        auto* host = dynamic_cast<WebViewHost*>(&view);
        GtkWidget* shown = host ? widget(host->webView()) : nullptr;
        if (!shown)
            return nullptr;
        // A web view sits in one window at a time: take it from the one that showed it before.
        if (GtkWidget* parent = gtk_widget_get_parent(shown))
            gtk_container_remove(GTK_CONTAINER(parent), shown);
        return GTK_WIDGET(g_object_ref(shown));
    });
    return true;
}

std::unique_ptr<WebView> makeWebKitWebView() {
    return std::make_unique<WebKitView>();
}

GtkWidget* widget(WebView& webView) {
    auto* view = dynamic_cast<WebKitView*>(&webView);
    return view ? view->widget() : nullptr;
}

}  // namespace platform::webview::gtk
