#pragma once

// Requests that the emulator recorded, sent again as they were, one after the other on one
// reused libcurl easy handle, so that curl keeps its connection open between them: the bare
// cost of the same requests without the client around them.

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Emulator.h"

namespace qv::bench {

class Replay {
  public:
    // Keeps a reference to `requests`: they must outlive the replay.
    explicit Replay(const std::vector<qv::test::RecordedRequest>& requests)
        : requests_(requests), curl_(curl_easy_init()) {
        curl_easy_setopt(curl_.get(), CURLOPT_NOSIGNAL, 1L);
        for (const auto& r : requests_) {
            // An empty Expect: as the client sends, so that large bodies do not wait for 100.
            HeaderList headers(curl_slist_append(nullptr, "Expect:"));
            for (const auto& [name, value] : r.headers) {
                if (replayed(name))
                    headers.reset(
                        curl_slist_append(headers.release(), (name + ": " + value).c_str()));
            }
            headers_.push_back(std::move(headers));
        }
    }

    // Sends every request to `origin` ("http://127.0.0.1:<port>"); false when one did not
    // get an answer.
    bool sendAll(const std::string& origin) {
        bool answered = true;
        for (std::size_t i = 0; i < requests_.size(); ++i)
            answered = send(i, origin + requests_[i].target) && answered;
        return answered;
    }

    // Sends request `i` to `url` instead of where it went; false when it got no answer. With
    // `answer`, the answer's body is kept there.
    bool send(std::size_t i, const std::string& url, std::string* answer = nullptr) {
        const auto& r = requests_[i];
        CURL* curl = curl_.get();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_[i].get());
        if (r.method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
        }
        if (answer)
            answer->clear();
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, answer ? keep : discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(answer));
        return curl_easy_perform(curl) == CURLE_OK;
    }

    std::size_t size() const { return requests_.size(); }

  private:
    struct CurlFree {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    using HeaderList = std::unique_ptr<curl_slist, CurlFree>;

    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
    static size_t keep(char* data, size_t size, size_t count, void* answer) {
        static_cast<std::string*>(answer)->append(data, size * count);
        return size * count;
    }

    // Headers that curl writes itself, and those the server library adds to what it records.
    static bool replayed(const std::string& name) {
        for (const char* skip :
             {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Accept-Encoding",
              "Expect", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
            if (strcasecmp(name.c_str(), skip) == 0)
                return false;
        }
        return true;
    }

    const std::vector<qv::test::RecordedRequest>& requests_;
    std::unique_ptr<CURL, CurlFree> curl_;
    std::vector<HeaderList> headers_;
};

}  // namespace qv::bench
