#include "platform/net/TransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/TransportError.h"

namespace platform::net {

namespace {

constexpr double kDefaultTimeoutSeconds = 60;
// The floor rate, in bytes per product second: a transfer that moves less than this, either
// way, over a whole time-out window fails as a time-out does. Without it a peer that sends a
// byte now and then is never silent for long enough and holds the caller for ever.
constexpr double kFloorBytesPerSecond = 100;

// One transfer with everything curl points into while it runs.
struct Transfer {
    Request request;
    TransferEngine::Done done;
    long timeoutMs = 0;
    // The idle time-out: the last time that bytes moved, and the totals seen then.
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    curl_off_t movedSoFar = 0;
    // The floor rate: the bytes that one time-out window must move, the window's start and the
    // totals seen then.
    curl_off_t floorBytes = 0;
    std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
    curl_off_t movedAtWindowStart = 0;
    bool idleTimedOut = false;
    bool answerTooLarge = false;

    CURL* easy = nullptr;
    bool ownsEasy = true;  // a synchronous transfer borrows its thread's handle
    curl_slist* headerList = nullptr;
    Headers responseHeaders;
    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy && ownsEasy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }
};

// The time-out (real, scaled) and the floor of bytes per window for a request's time-out.
void setLimits(Transfer& t, double requested) {
    double seconds = requested > 0 ? requested : kDefaultTimeoutSeconds;
    clock::notifyAsked(seconds);
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(clock::scaled(seconds));
    // Zero would mean no limit at all to curl.
    t.timeoutMs = std::max<long>(1, static_cast<long>(real.count()));
    t.floorBytes = static_cast<curl_off_t>(kFloorBytesPerSecond * seconds);
}

// The connection, DNS and TLS-session caches that synchronous transfers share across threads.
class SharedCaches {
  public:
    SharedCaches() : share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* handle() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedCaches*>(user)->mutexes_[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedCaches*>(user)->mutexes_[data % kLocks].unlock();
    }

    static constexpr int kLocks = 8;
    CURLSH* share_;
    std::mutex mutexes_[kLocks];
};

SharedCaches& sharedCaches() {
    static auto* caches = new SharedCaches;  // never destroyed: handles of exiting threads use it
    return *caches;
}

// Each thread keeps one handle for its synchronous transfers, with the options that do not
// change set once.
struct ThreadHandle {
    CURL* easy = nullptr;
    ThreadHandle() = default;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle() {
        if (easy)
            curl_easy_cleanup(easy);
    }
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A line break in a name or value would start a header (or a request) of its own.
std::string withoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    return out;
}

// A method goes into the request line as it is, so it must be a plain token.
bool isToken(std::string_view method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const auto& limit = transfer->request.maxAnswerBytes;
    if (limit && transfer->body.size() + n > *limit) {
        transfer->answerTooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    transfer->body.append(data, n);
    return n;
}

// Ends a transfer when no byte has moved, either way, for the request's time-out, or when a
// whole time-out window moved fewer bytes than the floor rate asks.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    const auto window = std::chrono::milliseconds(transfer->timeoutMs);
    const curl_off_t moved = downloaded + uploaded;
    if (now - transfer->windowStart >= window) {
        if (moved - transfer->movedAtWindowStart < transfer->floorBytes) {
            transfer->idleTimedOut = true;
            return 1;
        }
        transfer->windowStart = now;
        transfer->movedAtWindowStart = moved;
    }
    if (moved != transfer->movedSoFar) {
        transfer->movedSoFar = moved;
        transfer->lastMoved = now;
        return 0;
    }
    if (now - transfer->lastMoved >= window) {
        transfer->idleTimedOut = true;
        return 1;
    }
    return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new response (after an interim 1xx): keep the final one only.
        transfer->responseHeaders.clear();
        return size * count;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty())
        return size * count;
    if ((line.front() == ' ' || line.front() == '\t') && !transfer->responseHeaders.empty()) {
        // Obsolete line folding (RFC 9112, section 5.2): the value goes on.
        auto& value = transfer->responseHeaders.back().second;
        value += ' ';
        value += trim(line);
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    transfer->responseHeaders.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
    return size * count;
}

// Collects curl_easy_setopt's answers: the first failure, and nothing set after it.
class Options {
  public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <class Value>
    void set(CURLoption option, Value value) {
        if (rc_ == CURLE_OK)
            rc_ = curl_easy_setopt(easy_, option, value);
    }
    CURLcode result() const { return rc_; }

  private:
    CURL* easy_;
    CURLcode rc_ = CURLE_OK;
};

// The options that are the same for every transfer: set once on a handle that is kept for many.
CURLcode configureHandle(CURL* e) {
    Options o(e);
    // Only the web: an address from outside must not make us read files or talk other protocols.
    o.set(CURLOPT_PROTOCOLS_STR, "http,https");
    o.set(CURLOPT_FOLLOWLOCATION, 0L);
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    o.set(CURLOPT_NOPROGRESS, 0L);
    o.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    // Curl's defaults already verify; stated so that no later change can drop it unnoticed.
    o.set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.set(CURLOPT_SSL_VERIFYHOST, 2L);
    o.set(CURLOPT_WRITEFUNCTION, &onBody);
    o.set(CURLOPT_HEADERFUNCTION, &onHeader);
    return o.result();
}

// Every option that may differ from one transfer to the next, each set on every transfer, so
// that nothing of the one before on the same handle is left; answers the first failure.
CURLcode configureTransfer(Transfer& t) {
    const Request& r = t.request;
    Options o(t.easy);
    auto set = [&](CURLoption option, auto value) { o.set(option, value); };

    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.errorText);
    set(CURLOPT_URL, r.url.c_str());
    // A time without data, and a floor rate over the same time, not a limit on the whole
    // transfer: a large upload on a slow link goes on as long as bytes move at the floor rate.
    // Connecting has the same limit. (Curl's own low-speed limit counts whole seconds, too
    // coarse for the scaled time-outs of tests, so both rules are in onProgress.)
    set(CURLOPT_CONNECTTIMEOUT_MS, t.timeoutMs);
    t.lastMoved = std::chrono::steady_clock::now();
    t.movedSoFar = 0;
    t.windowStart = t.lastMoved;
    t.movedAtWindowStart = 0;
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    // 0 is no limit.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxAnswerBytes.value_or(0)));
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));

    const std::string method = r.method.empty() ? std::string("GET") : r.method;
    if (!isToken(method))
        return CURLE_BAD_FUNCTION_ARGUMENT;
    // Methods that carry content say how long it is, also when it is empty.
    const bool sendsBody =
        !r.body.empty() || (method != "GET" && method != "HEAD" && method != "DELETE");
    const bool standard =
        method == "HEAD" || (!sendsBody && method == "GET") || (sendsBody && method == "POST");
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (!sendsBody) {
        set(CURLOPT_HTTPGET, 1L);  // also ends a HEAD before
    } else {
        set(CURLOPT_NOBODY, 0L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
    }
    set(CURLOPT_CUSTOMREQUEST, standard ? nullptr : method.c_str());

    // The request's headers exactly; the ones curl would add of its own are removed by naming
    // them empty ("Name:"). A header with an empty value is written "Name;".
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    for (const auto& [rawName, rawValue] : r.headers) {
        const std::string name = withoutLineBreaks(trim(rawName));
        if (name.empty() || name.find(':') != std::string::npos)
            continue;
        const std::string value = withoutLineBreaks(trim(rawValue));
        hasAccept = hasAccept || sameName(name, "Accept");
        hasContentType = hasContentType || sameName(name, "Content-Type");
        hasExpect = hasExpect || sameName(name, "Expect");
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // Curl asks large bodies to wait for "100 Continue"; servers that never send it stall.
    if (!hasExpect)
        t.headerList = curl_slist_append(t.headerList, "Expect:");
    if (!hasAccept)
        t.headerList = curl_slist_append(t.headerList, "Accept:");
    if (sendsBody && !hasContentType)
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    set(CURLOPT_HTTPHEADER, t.headerList);
    return o.result();
}

// A fresh handle's every option.
CURLcode configure(Transfer& t) {
    const CURLcode rc = configureHandle(t.easy);
    return rc == CURLE_OK ? configureTransfer(t) : rc;
}

Result resultOf(Transfer& t, CURLcode code) {
    Result result;
    if (t.answerTooLarge)
        code = CURLE_FILESIZE_EXCEEDED;
    else if (t.idleTimedOut)
        code = CURLE_OPERATION_TIMEDOUT;
    if (code != CURLE_OK) {
        result.error = transportError(code, t.errorText);
        return result;
    }
    Response response;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* url = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        response.url = url;
    }
    response.headers = std::move(t.responseHeaders);
    result.response = std::move(response);
    result.data = std::move(t.body);
    return result;
}

}  // namespace

struct TransferEngine::Impl {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> pending;
    std::atomic<long> connections{0};

    void run() {
        for (;;) {
            addPending();
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE)
                    finish(message->easy_handle, message->data.result);
            }
            // Wakes for socket activity, for curl's own time-outs and for curl_multi_wakeup.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void addPending() {
        std::deque<std::unique_ptr<Transfer>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(pending);
        }
        for (auto& transfer : taken) {
            Transfer* t = transfer.get();
            t->easy = curl_easy_init();
            CURLcode rc = !t->easy                 ? CURLE_OUT_OF_MEMORY
                          : t->request.url.empty() ? CURLE_URL_MALFORMAT
                                                   : configure(*t);
            if (rc == CURLE_OK && curl_multi_add_handle(multi, t->easy) == CURLM_OK) {
                transfer.release();  // owned through CURLOPT_PRIVATE until it ends
                continue;
            }
            if (rc == CURLE_OK)
                rc = CURLE_FAILED_INIT;
            deliver(*t, rc);
        }
    }

    void finish(CURL* easy, CURLcode code) {
        void* data = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &data);
        std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
        long opened = 0;
        if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
            connections += opened;
        }
        curl_multi_remove_handle(multi, easy);
        deliver(*transfer, code);
    }

    static void deliver(Transfer& t, CURLcode code) {
        Result result = resultOf(t, code);
        try {
            if (t.done)
                t.done(std::move(result));
        } catch (...) {
            // A failing hand-over must not stop the transfers of everyone else.
        }
    }
};

TransferEngine::TransferEngine() : impl_(new Impl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    impl_->multi = curl_multi_init();
    std::thread([impl = impl_] { impl->run(); }).detach();
}

TransferEngine& TransferEngine::shared() {
    static TransferEngine* engine = new TransferEngine;
    return *engine;
}

Result TransferEngine::perform(Request request) {
    thread_local ThreadHandle handle;
    if (!handle.easy) {
        handle.easy = curl_easy_init();
        if (handle.easy &&
            (configureHandle(handle.easy) != CURLE_OK ||
             curl_easy_setopt(handle.easy, CURLOPT_SHARE, sharedCaches().handle()) != CURLE_OK)) {
            curl_easy_cleanup(handle.easy);
            handle.easy = nullptr;
        }
    }
    Transfer t;
    setLimits(t, request.timeoutSeconds);
    t.request = std::move(request);
    t.easy = handle.easy;
    t.ownsEasy = false;
    if (!t.easy)
        return resultOf(t, CURLE_OUT_OF_MEMORY);
    CURLcode rc = t.request.url.empty() ? CURLE_URL_MALFORMAT : configureTransfer(t);
    if (rc == CURLE_OK)
        rc = curl_easy_perform(t.easy);
    long opened = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
        impl_->connections += opened;
    return resultOf(t, rc);
}

void TransferEngine::start(Request request, Done done) {
    auto transfer = std::make_unique<Transfer>();
    setLimits(*transfer, request.timeoutSeconds);
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.push_back(std::move(transfer));
    }
    curl_multi_wakeup(impl_->multi);
}

void TransferEngine::run(Request request, Done done) {
    if (dispatch::isMainThread()) {
        start(std::move(request), std::move(done));
        return;
    }
    Result result = perform(std::move(request));
    if (done)
        done(std::move(result));
}

long TransferEngine::connectionsOpened() const {
    return impl_->connections.load();
}

}  // namespace platform::net
