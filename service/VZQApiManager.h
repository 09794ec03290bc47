#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/Net.h"
#include "service/FilingMemory.h"
#include "service/Matter.h"

class VZQDataManager;

// The one object through which the plug-in talks to the service. Its operations are spread over
// files named by what they do (VZQApiManager+Region.cpp, +Matters.cpp, ...); this is their one
// header. Every caller uses VZQApiClioManager::sharedInstance(), the retrying subclass.
class VZQApiManager {
  public:
    // A separate instance of the base class of its own; no road uses it.
    static VZQApiManager& sharedInstance();
    virtual ~VZQApiManager() = default;
    VZQApiManager(const VZQApiManager&) = delete;
    VZQApiManager& operator=(const VZQApiManager&) = delete;

    // ---- region and addresses: read from the preferences file at every call ----
    std::uint64_t server() const;
    void setServer(std::uint64_t region) const;
    std::optional<std::string> baseLink() const;       // "https://<host>/api/v4/"
    std::optional<std::string> baseOauthLink() const;  // "https://<host>/"
    std::optional<std::string> docsBaseLink() const;   // ".../iris/documents/"
    std::optional<std::string> maildropLink() const;   // bare host name
    std::optional<std::string> clientIdentifier() const;
    std::optional<std::string> clientSecret() const;
    // "client_id" and "client_secret"; an entry is missing when its value is absent.
    std::map<std::string, std::string> clientAccessParams() const;

    // ---- token pair ----
    // Reads the stored pair into the data manager without checking it.
    void loadToken();

    // ---- fields ----
    platform::net::HttpClient& httpManager() { return *httpManager_; }
    VZQDataManager& dataManager() const { return *dataManager_; }
    bool isDownloadingMatters() const { return isDownloadingMatters_.load(); }
    void setIsDownloadingMatters(bool v) { isDownloadingMatters_.store(v); }
    // The full matter download's callback (an object and an operation name in the original
    // form); a single callable here, called on the main thread with the outcome.
    using DownloadCallback = std::function<void(bool)>;
    DownloadCallback downloadCallback() const;
    void setDownloadCallback(DownloadCallback callback);

    // ---- request conventions shared by every operation ----
    // "Bearer <access token held now>".
    std::string bearer() const;
    // A request to the REST interface: the API base of the current region + `relative`, with
    // "Authorization" and, for the URL-request paths, "Accept", and the answer size limit of
    // the settings. An absent base gives an empty address, which is never sent and fails as a
    // transport error ("unsupported URL").
    platform::net::Request apiRequest(const std::string& method, const std::string& relative,
                                      double timeoutSeconds,
                                      platform::net::CachePolicy cachePolicy) const;
    // Every path below waits out a 429 answer's Retry-After through the clock and sends the
    // request again, at most quorvane::ratelimit::kRateLimitResends times (service/RateLimit.h).
    // A request that carried the access token and was refused for it (401) goes once more with
    // the token that VZQDataManager::renewRefusedToken renewed; when it could not be renewed,
    // the 401 is the answer, as it is for a resend refused again. A request built while no
    // access token is held (its bearer empty) is never sent: it fails at once with
    // VZQDataManager::signInExpiredError().
    // Path 1: synchronous URL request on the calling thread; on the main thread its waits for
    // the rate limit together stay within its time-out.
    platform::net::Result sendSynchronous(const platform::net::Request& request) const;
    // Path 2: asynchronous URL request, completion on a queue made for it.
    void sendAsynchronous(platform::net::Request request,
                          std::function<void(platform::net::Result)> completion) const;
    // Path 3: an HTTP-client request whose completion arrives on the main queue while the
    // calling thread waits on a condition. Never on the main thread (it would wait forever).
    struct ClientAnswer {
        // The decoded answer, when it had a body; with an error, the refused answer's JSON
        // body (the service's error envelope), when it had one.
        std::optional<nlohmann::json> value;
        std::optional<platform::Error> error;
    };
    ClientAnswer sendThroughHttpClient(platform::net::Request request);
    // An HTTP-client request built by its JSON request builder for `address`, with the bearer.
    platform::net::Request clientRequest(const std::string& method, const std::string& address);
    // The API base of the current region + `relative`; empty, with one log line, when the
    // region has no address: no request path sends an empty address.
    std::string apiAddress(const std::string& relative) const;
    // True when `address` (taken from an answer) goes to the scheme, host and port of the
    // current region's API base; false for anything else and when the region has no base.
    bool isServiceAddress(const std::string& address) const;
    // Path 3 to the REST interface: `method` on apiAddress(relative) with the bearer and, when
    // given, `body` as compact JSON with "Content-Type" "application/json". A failure writes
    // "Error: <description>" to the system log and gives none, as does a body that cannot be
    // written as JSON (then nothing is sent); an empty answer gives none too.
    std::optional<nlohmann::json> restThroughHttpClient(const std::string& method,
                                                        const std::string& relative,
                                                        const nlohmann::json* body = nullptr);
    // The same request with the whole answer and no log line, for a caller that acts on the
    // service's error envelope; a body that cannot be written gives neither value nor error.
    ClientAnswer restAnswerThroughHttpClient(const std::string& method, const std::string& relative,
                                             const nlohmann::json* body = nullptr);

    // ==== matters ====
    // What a search hands to its completion. A failed request sets none of the three; any
    // answer sets the search text and the matters (possibly empty), and `nextPage` when the
    // service named a next page. A request not sent for want of an access token answers as the
    // service's refusal would: the search text and no matter.
    struct MatterPage {
        std::optional<std::string> searchString;
        std::optional<std::vector<Matter>> matters;
        std::optional<std::string> nextPage;  // the whole address, exactly as the service gave it
        // The records the answer listed under "data", those without a mail-drop address
        // included: paging goes by what the service sent, not by what the conversion kept.
        std::size_t records = 0;
        // A failure that sent nothing: the address is off the service, so no try can fare better.
        bool refused = false;
    };
    using MattersCompletion = std::function<void(MatterPage page)>;
    // Searches the user's matters for `searchString` (open ones only when `opened`). Returns at
    // once; the completion runs once, on a queue made for the request, never the main thread.
    virtual void downloadMattersWithSearchString(const std::string& searchString, bool opened,
                                                 MattersCompletion completion);
    // Fetches the next page at `nextPage`, requested unchanged; otherwise as above, the page
    // carrying `searchString`. An address whose scheme, host or port is not the API base's is
    // never contacted (it would get the bearer): one log line, and the page fails as refused.
    virtual void downloadNextPageMatters(const std::string& nextPage,
                                         const std::string& searchString,
                                         MattersCompletion completion);
    // The service's list of matters as records, in order; elements without a mail-drop address
    // are dropped. Absent or not a list: an empty list. Holds no state.
    static std::vector<Matter> parseMattersFromDictionary(const nlohmann::json* matters);
    // "name=value" pairs joined by "&", each name and value escaped as a URL query component.
    static std::string p_stringForDictionaryOfHttpRequestParams(
        const std::map<std::string, std::string>& params);

    // ==== matter table and matter identifiers ====
    // The service's list of the user's matter identifiers (GET matters/ids, 50 s), handed to
    // the data manager's prune and answered; none on a transport failure, an empty answer, an
    // answer that is not JSON (logged) or JSON that is not a list (not logged). Blocks the
    // calling thread, which is the main thread.
    std::optional<nlohmann::json> downloadMattersIds();

    // ==== full matter download (no road calls it) ====
    // Without an access token: nothing. Otherwise sets `isDownloadingMatters`, keeps `callback`
    // as the download callback and runs the page loop on the default-priority global queue; the
    // flag is cleared when the loop returns and the callback kept last then runs on the main
    // queue with true. Returns at once.
    void downloadMattersAsynchronouslyAndCallSelectorWhenFinished(DownloadCallback callback);
    // Every page from offset 0 on (only matters updated since `lastUpdate` once one is stored),
    // handed to the matter table when the last page came; the records collected, never none. A
    // failed page ends the loop and stores nothing, as does (with one log line) a next offset
    // that does not pass the page's, a page that brings no record but names a next offset, and
    // pages that bring more than kMostMattersPerDownload records. Blocks; never on the main
    // thread.
    std::vector<Matter> p_downloadMatters();
    static constexpr std::size_t kMostMattersPerDownload = 100000;
    // One page answer of the service's offset form ("matters", "next_offset",
    // "total_records"), or none: no token, a transport failure (kept under the user default
    // "downloading_error"), no data, not JSON (logged) or not an object. Blocks for up to 50 s.
    std::optional<nlohmann::json> p_downloadMattersStartingWithOffset(std::uint64_t offset);

    // ==== message parsing ====
    // Sends the stored message file at `path` to the message-parsing service; a file that lies
    // outside the mail folder, as opened, is not read (as a missing one). The completion
    // runs exactly once: at once on the calling thread when the file cannot be read, otherwise
    // on the URL session's queue. Exactly one of its two values is set. Off the main thread the
    // call returns once the answer is in.
    using ParseCompletion = std::function<void(std::optional<nlohmann::json> parsed,
                                               std::optional<platform::Error> error)>;
    void decodeEmailFromPath(const std::string& path, ParseCompletion completion);
    // The same request for message bytes held in memory, from the body's forming on: no log
    // line before it, the completion as above.
    void decodeEmailFromBytes(std::string_view bytes, ParseCompletion completion);
    // The parsing request's body, {"content":"<base64 of bytes>"}, in one allocation; none when
    // it cannot be formed (too large for memory).
    static std::optional<std::string> parserRequestBody(std::string_view bytes);
    // The same for the whole file at `path`, read piece by piece into the body; none with
    // "Bad Path!" (cannot be read) or "Bad File!" (body cannot be formed) in `error`.
    static std::optional<std::string> parserRequestBodyFromFile(
        const std::string& path, std::optional<platform::Error>& error);

    // ==== contacts ====
    // The contact searches block the calling thread for one request each and show nothing.
    // The identifier, as text, of the first contact that the contact search returns for
    // `email` (sent as it is) with an e-mail address equal to it, ignoring case; none when no
    // contact matches exactly or the search fails.
    std::optional<std::string> contactIDForEmail(const std::string& email) const;
    // A contact reference list ([{"id": <integer>, "type": "Contact"}]) for a correspondent text
    // ("Name <address>" or a bare address); none when no contact was found. An absent text, or
    // one whose first "<" is its last character, looks up nothing and gives none.
    std::optional<nlohmann::json> findSender(const std::optional<std::string>& correspondent) const;
    // The contact references of every ", "-separated piece of `addresses`, in order; an empty
    // list, never none. An absent text sends no request.
    nlohmann::json findReseivers(const std::optional<std::string>& addresses) const;
    // No road calls these two. The first user that the user search returns, as text.
    std::optional<std::string> userIDForEmail(const std::string& email) const;
    // Creates a person contact for `email`; its identifier as the service wrote it, or none.
    std::optional<nlohmann::json> makeNewContactWith(const std::string& email);

    // ==== filing ====
    // Files each message into the first matter; true when every one was posted. Blocks; never
    // on the main thread. The retrying override files the messages not yet filed again later.
    virtual bool sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                              const std::vector<std::int64_t>& matterIDs, std::int64_t direction);
    // The same filing (alerts included), answering the messages that were not filed, in batch
    // order: empty when every message was posted. The retry layer sends only these again,
    // with the same `memory`: what the tries before learnt of each message's posting and
    // attachments. "Message upload completed." shows only when every message was posted with
    // its attachments' folder at hand.
    std::vector<platform::Value::ObjectRef> fileMessages(
        const std::vector<platform::Value::ObjectRef>& messages,
        const std::vector<std::int64_t>& matterIDs, std::int64_t direction,
        quorvane::FilingMemory* memory = nullptr);
    bool sendMessage(const platform::Value::ObjectRef& message, std::int64_t matterID,
                     std::int64_t direction);
    // Files an outgoing message from the compose window's fields; true when it was posted.
    // An empty `senderEmail` names no sender: nothing is looked up for it.
    virtual bool sendOutgoingMessageParsed(std::int64_t matterID, std::int64_t direction,
                                           const std::vector<platform::Value::ObjectRef>& fileList,
                                           const std::string& body,
                                           const std::optional<std::string>& subject,
                                           const std::string& senderEmail,
                                           const std::vector<std::string>& recipientEmails);
    // The same with what earlier tries of this filing learnt (none: a first try).
    bool fileOutgoingMessage(std::int64_t matterID,
                             const std::vector<platform::Value::ObjectRef>& fileList,
                             const std::string& body, const std::optional<std::string>& subject,
                             const std::string& senderEmail,
                             const std::vector<std::string>& recipientEmails,
                             quorvane::MessageMemory* memory);

    // ==== folders ====
    // The matter's folder "Email Attachment" on the service: the `id` of the first folder that
    // the service lists for the matter whose name is exactly that and whose `id` is an
    // identifier, passed on as the service gave it; none when it lists none or the request fails
    // ("Error: ..." in the log). Blocks; never on the main thread.
    std::optional<nlohmann::json> getFolderId(std::int64_t matterID);
    // Makes the folder "Email Attachment" directly under the matter; its `id`, or none (also
    // when the answer's `id` is no identifier).
    std::optional<nlohmann::json> createFolder(std::int64_t matterID);

    // ==== documents ====
    // Creates a document `name` in the folder and asks for its upload target: the whole answer
    // of the service, or none when the request fails. Blocks; never on the main thread.
    std::optional<nlohmann::json> getUploadLink(const std::string& name,
                                                const nlohmann::json& folderId);
    // Marks the document's latest version (`uuid`) fully uploaded: the `id` that the service
    // answers, or none when it answers no identifier. A document identifier that is not a plain
    // decimal number is not sent. A verification time-out ("UploadTimeoutError") is sent again,
    // 2 s later, 3 tries in all.
    std::optional<nlohmann::json> markAsUploadedWithUUID(const nlohmann::json& uuid,
                                                         const nlohmann::json& documentId);
    // Uploads one received attachment file (a "file" address without escapes) into the folder
    // in three steps; the document's download address, or none. A file that is missing,
    // unreadable, not a regular file, a link or larger than 5 GiB fails before anything is sent.
    // The matter is not used: the folder places the document.
    std::optional<std::string> uploadAttachment(const std::string& attachment,
                                                std::int64_t matterID,
                                                const nlohmann::json& folderId);
    // The same for a compose attachment object: its "_filename" and its data. An object
    // without a file name fails at once, before anything is sent.
    std::optional<std::string> uploadOutgoingAttachment(
        const platform::Value::ObjectRef& attachment, std::int64_t matterID,
        const nlohmann::json& folderId);

    // ==== attachments ====
    // Uploads received attachment files (file addresses without escapes) into the matter's
    // "Email Attachment" folder; the download addresses, none when no folder could be had.
    // Every attachment not uploaded, also for want of a folder, has its alert "Error occured:
    // Unable to upload file <name>".
    std::optional<std::vector<std::string>> uploadAttachments(
        const std::vector<std::string>& attachments, std::int64_t matterID);
    // The same for compose attachment objects (their alert names no file).
    std::optional<std::vector<std::string>> uploadOutgoingAttachments(
        const std::vector<platform::Value::ObjectRef>& attachments, std::int64_t matterID);
    // The same batches, answering each attachment's download address in list order (none for
    // one not uploaded); none at all when no folder could be had.
    std::optional<std::vector<std::optional<std::string>>> uploadEachAttachment(
        const std::vector<std::string>& attachments, std::int64_t matterID);
    std::optional<std::vector<std::optional<std::string>>> uploadEachOutgoingAttachment(
        const std::vector<platform::Value::ObjectRef>& attachments, std::int64_t matterID);
    // The files below the folder `path`, by file name (the last one listed wins for a name
    // that occurs twice); ".DS_Store" is left out, a missing folder gives an empty table.
    std::map<std::string, std::string> attachmentsArrayForPath(const std::string& path) const;

    // ==== outgoing message decoding (no road calls these) ====
    // Files an outgoing message object from the parsing service's answer on its headers and
    // text parts, with the object's own members as fall-backs; no retry. `fileList` (compose
    // attachment objects) is uploaded first when not empty. True when the communication was
    // posted. Blocks; never on the main thread.
    bool sendOutgoingMessage(
        const platform::Value::ObjectRef& message, std::int64_t matterID, std::int64_t direction,
        const std::optional<std::vector<platform::Value::ObjectRef>>& fileList);
    // Sends getOnlyHeadersAndText of `message` to the parsing service. The completion runs
    // once: at once with neither value when there is nothing to send, else as
    // decodeEmailFromBytes.
    void decodeOutgoingMessage(const platform::Value::ObjectRef& message,
                               ParseCompletion completion);
    // The message source without its parts that carry "Content-Disposition", each kept piece
    // followed by the boundary separator; the source unchanged when it names no boundary;
    // none when it is missing or not UTF-8.
    std::optional<std::string> getOnlyHeadersAndText(const platform::Value::ObjectRef& message);
    // One "MCAttachment" made with initWithData: of each holder's "_contents", in order; a
    // holder for which none can be made adds nothing.
    platform::Value::List parseAttachmentsFromOutgoingMessage(const platform::Value::List& holders);
    // Shows "message:detail" (error) or "message" in a modal alert on the calling thread,
    // which must be the main thread.
    void dispatchMessage(const std::string& message, bool isError, const std::string& errorDetail);
    // Does nothing.
    void A();
    // The "/Date(<milliseconds>+<zone>)/" text as the local day "yyyy-MM-dd"; the zone is not
    // used. None for a text without that shape; an absent text is the moment 0.
    static std::optional<std::string> dayOfParsedDate(const std::optional<std::string>& date);

    // ==== local message parsing (no road calls these) ====
    // Each gives a table with "text" (plain-text body) and "attachments" (a list of
    // "MCAttachment" objects); an entry without a value holds nil, the null marker.
    platform::Value::Table parseMessage0(const platform::Value::ObjectRef& message);
    platform::Value::Table parseMessage1(const platform::Value::ObjectRef& message);
    platform::Value::Table parseMessage2(const platform::Value::ObjectRef& message);
    platform::Value::Table parseMessage3(const platform::Value::ObjectRef& message);
    platform::Value::Table parseMessage4(const platform::Value::ObjectRef& message);
    // The address of a recipient object or of "Name <address>"; a text without "<", or with
    // no ">" after it, unchanged; none for anything else.
    static std::optional<std::string> rawEmailForObject(const platform::Value& object);
    // Each element wrapped in a table of one entry under `key`, in order.
    static platform::Value::List dictionarizeArray(const platform::Value::List* array,
                                                   const std::string& key);

    // ==== sign-in and sign-out ====

  protected:
    VZQApiManager();
    // One received message of a batch: whether it was posted, and whether its attachments had
    // to be dropped for want of a folder.
    struct MessageFiled {
        bool posted = false;
        bool attachmentsDropped = false;
    };
    MessageFiled p_fileMessage(const platform::Value::ObjectRef& message, std::int64_t matterID,
                               quorvane::MessageMemory* memory);
    // An answer of the matter lists read as JSON whose top level is a list or an object; for
    // anything else the "WRONG MATTERS ANSWER" log line and none.
    static std::optional<nlohmann::json> p_readMattersAnswer(const std::string& data);

  private:
    std::unique_ptr<platform::net::HttpClient> httpManager_;
    VZQDataManager* dataManager_;
    std::atomic<bool> isDownloadingMatters_{false};
    mutable std::mutex callbackMutex_;
    DownloadCallback downloadCallback_;
};

// The shared service client: the base client with a retry layer over the matter search, the
// next page and the two filings.
class VZQApiClioManager : public VZQApiManager {
  public:
    static VZQApiClioManager& sharedInstance();

    // ==== retry layer ====
    // The counter shared by the four retrying operations; 0 at start, back to 0 on any success
    // and whenever an operation gives up.
    std::int64_t numberOfAttempts() const { return numberOfAttempts_.load(); }
    void setNumberOfAttempts(std::int64_t value) { numberOfAttempts_.store(value); }

    // A failed try (no matter list, or a filing that answers false) is sent again 15 seconds
    // later with copies of the same arguments, at most three times in a row on the shared
    // counter. Searches are re-sent on the main queue, filings on the high-priority global
    // queue. A search that gives up never calls its completion. A search without an access
    // token is answered, not failed (see MatterPage): no retry. A next page refused for its
    // address is not tried again and leaves the counter as it was.
    void downloadMattersWithSearchString(const std::string& searchString, bool opened,
                                         MattersCompletion completion) override;
    void downloadNextPageMatters(const std::string& nextPage, const std::string& searchString,
                                 MattersCompletion completion) override;
    // Both answer the first try's outcome; a retry runs later on its own, with what the tries
    // before it learnt of each message (quorvane::FilingMemory): it uploads no attachment
    // again that was uploaded, and posts a message whose posting went unanswered only when the
    // service does not list that posting.
    bool sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                      const std::vector<std::int64_t>& matterIDs, std::int64_t direction) override;
    bool sendOutgoingMessageParsed(std::int64_t matterID, std::int64_t direction,
                                   const std::vector<platform::Value::ObjectRef>& fileList,
                                   const std::string& body,
                                   const std::optional<std::string>& subject,
                                   const std::string& senderEmail,
                                   const std::vector<std::string>& recipientEmails) override;

  protected:
    VZQApiClioManager() = default;
    friend struct VZQApiClioManagerAccess;

  private:
    // One atomic step over the counter after a failed try: at 3 or more it goes back to 0 and
    // the answer is false (give up); otherwise it goes up by one and the answer is true (retry).
    // `seen` gets the value the decision was taken on.
    bool p_takeRetry(std::int64_t& seen);
    // After a failed try: takes a retry from the shared counter and, when one is left, runs
    // `retry` on `queue` 15 seconds later. `logCounter` writes the counter's line first.
    void p_retryLater(platform::dispatch::Queue& queue, std::function<void()> retry,
                      bool logCounter);
    // After a failed filing: true, with the counter back to 0, when the sign-in has expired, so
    // that no retry follows.
    bool p_signInExpired();

    std::atomic<std::int64_t> numberOfAttempts_{0};
};
