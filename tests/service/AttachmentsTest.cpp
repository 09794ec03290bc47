/*
 * Tests how email attachments are uploaded to the matter's document service, run against an
 * emulator. This covers the batch over received file entries and outgoing compose attachments, the
 * lookup and creation of the "Email Attachment" folder with retries and 15-second pauses, the
 * verification marking with 2-second pauses, and the alert shown for each failed attachment.
 * AttachmentsTest runs each batch through onWorker, then reads the outcome from three places: the
 * emulator's documents and request counts, the success lines in the captured log, and the shown
 * alerts. Two parameterised tables map each way the emulator can answer to expected counts of
 * requests and pauses and to whether the document counts as uploaded. AttachmentsListingTest
 * checks the table of file names to paths built from a folder tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/service/UploadTestSupport.h"
#include "tests/support/AlertUser.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::Reply;
using testing::ElementsAre;
using testing::IsEmpty;
namespace documents = qv::test::documents;
namespace folders = qv::test::folders;
namespace driver = platform::ui::driver;
namespace fs = std::filesystem;

namespace {

// A 422 ArgumentError reply, used as the refusal of folder and document creations.
const Fault kRefused{Reply::apiError(422, "ArgumentError", "refused")};

class AttachmentsTest : public qv::test::UploadTest {
  protected:
    using Links = std::optional<std::vector<std::string>>;

    // Runs the batch through onWorker and hands back its links; nullopt means the whole batch
    // failed, while an empty vector means every attachment failed on its own.
    Links upload(const std::vector<std::string>& entries) {
        return onWorker<Links>([&] { return client().uploadAttachments(entries, kMatter); });
    }
    Links uploadOutgoing(const std::vector<platform::Value::ObjectRef>& attachments) {
        return onWorker<Links>(
            [&] { return client().uploadOutgoingAttachments(attachments, kMatter); });
    }

    // Outgoing uploads log only the prefix with no name, so matching on the prefix catches both
    // forms.
    std::vector<std::string> successLines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            if (line.starts_with("Successfully uploaded file"))
                out.push_back(line);
        }
        return out;
    }
    // Expected links are the download addresses in the emulator's document order, so comparing
    // against this also checks the order of the returned links.
    std::vector<std::string> addressesOf(Emulator& e) const {
        std::vector<std::string> out;
        for (const auto& document : documents::all(e))
            out.push_back(downloadAddress(document.id));
        return out;
    }
};

TEST_F(AttachmentsTest, AMissingFileFailsWithItsAlertAndNothingEmptyIsUploaded) {
    const std::string kept = attachmentFile("kept.pdf", "kept bytes");
    const std::string gone = attachmentFile("gone.pdf", "bytes");
    std::filesystem::remove(gone.substr(std::string("file://").size()));

    auto links = upload({gone, kept});

    // The missing file gets its alert, yet no empty document is created for it and kept.pdf still
    // uploads: exactly one document.
    ASSERT_TRUE(links);
    EXPECT_EQ(*links, addressesOf(emulator));
    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes, "kept bytes");
    EXPECT_EQ(successLines(), std::vector<std::string>{"Successfully uploaded file kept.pdf"});
    EXPECT_EQ(alertMessages(),
              std::vector<std::string>{"Error occured: Unable to upload file gone.pdf"});
}

// How the service answers the folder lookup and the creations, and how the batch gets on.
struct FolderCase {
    // Names the row in test output through PrintTo and the suite's name generator.
    const char* label;
    std::function<void(Emulator&)> arrange;
    // Expected number of POSTs to the folders endpoint.
    std::size_t creations;
    std::size_t pauses;  // of 15 seconds each
    // Whether one document ends up in an existing folder, rather than the batch ending with an
    // alert.
    bool uploaded;

    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }
};

class FolderOutcomes : public AttachmentsTest, public testing::WithParamInterface<FolderCase> {};

// Whatever the answers, the folder is looked up exactly once per batch; only the creation is
// retried.
TEST_P(FolderOutcomes, DecideTriesPausesAndUploads) {
    GetParam().arrange(emulator);
    recordDelays();
    const std::string entry = attachmentFile("a.pdf", "bytes");

    auto links = upload({entry});

    EXPECT_EQ(emulator.count("GET", "/api/v4/folders"), 1u);
    EXPECT_EQ(emulator.count("POST", "/api/v4/folders"), GetParam().creations);
    // Each recorded delay must be 15.0, and there must be as many as the row expects.
    EXPECT_EQ(pauses(), std::vector<double>(GetParam().pauses, 15.0));
    if (GetParam().uploaded) {
        EXPECT_THAT(alertMessages(), IsEmpty());
        ASSERT_TRUE(links);
        EXPECT_EQ(*links, addressesOf(emulator));
        EXPECT_EQ(links->size(), 1u);
        auto all = documents::all(emulator);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(folders::find(emulator, all[0].folderId));
        EXPECT_THAT(successLines(), ElementsAre("Successfully uploaded file a.pdf"));
    } else {
        // No upload and no success line; the user hears of the attachment.
        EXPECT_EQ(links, std::nullopt);
        // The alert can arrive on the main queue after the batch returns, so this waits for it
        // with a bound.
        ASSERT_TRUE(platform::dispatch::runUntil([this] { return !alertMessages().empty(); }, 10));
        EXPECT_THAT(alertMessages(), ElementsAre("Error occured: Unable to upload file a.pdf"));
        EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 0u);
        EXPECT_THAT(successLines(), IsEmpty());
    }
}

// The fault starts at the first creation and covers count of them; -1 refuses every one. Worked
// from the table: refusing 2 gives try 1 refused, try 2 at once and refused, a pause, then try 3
// succeeds, which makes 3 creations and 1 pause. "Never" stops at 6 tries and 4 pauses.
std::function<void(Emulator&)> creationsRefused(int count) {
    return [count](Emulator& e) { e.addFault("POST", "/api/v4/folders", kRefused, 1, count); };
}

// The lookup answers with a folder of id 0, which the table shows is treated as absent: one
// creation follows. When that creation is refused there is no retry and no pause.
std::function<void(Emulator&)> lookupGivesZero(bool creationFails) {
    return [creationFails](Emulator& e) {
        e.addFault("GET", "/api/v4/folders",
                   Fault{Reply::json({{"data", {{{"id", 0}, {"name", "Email Attachment"}}}}})});
        if (creationFails)
            e.addFault("POST", "/api/v4/folders", kRefused, 1, -1);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderOutcomes,
    testing::Values(FolderCase{"FoundFirstTime",
                               [](Emulator& e) {
                                   // The folder already exists under the matter, so the lookup
                                   // finds it and nothing is created.
                                   folders::add(e, AttachmentsTest::matter(), "Email Attachment");
                               },
                               0, 0, true},
                    FolderCase{"CreatedFirstTime", [](Emulator&) {}, 1, 0, true},
                    FolderCase{"CreatedSecondTime", creationsRefused(1), 2, 0, true},
                    FolderCase{"CreatedThirdTime", creationsRefused(2), 3, 1, true},
                    FolderCase{"CreatedSixthTime", creationsRefused(5), 6, 4, true},
                    FolderCase{"Never", creationsRefused(-1), 6, 4, false},
                    FolderCase{"IdentifierZero", lookupGivesZero(false), 1, 0, true},
                    FolderCase{"IdentifierZeroAndNoCreation", lookupGivesZero(true), 1, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AttachmentsTest, FailedReceivedAttachmentIsNamedAndTheBatchGoesOn) {
    const std::vector<std::string> entries = {attachmentFile("a.pdf", "first"),
                                              attachmentFile("b (2).pdf", "second"),
                                              attachmentFile("c.pdf", "third")};
    // Refuses only the second document creation, which is b (2).pdf, in a single request.
    emulator.addFault("POST", "/api/v4/documents", kRefused, 2, 1);

    auto links = upload(entries);

    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes, "first");
    EXPECT_EQ(all[1].bytes, "third");
    // Links hold only the successes, in batch order; the failure in the middle does not stop
    // c.pdf.
    EXPECT_EQ(links,
              (std::vector<std::string>{downloadAddress(all[0].id), downloadAddress(all[1].id)}));
    EXPECT_THAT(successLines(), ElementsAre("Successfully uploaded file a.pdf",
                                            "Successfully uploaded file c.pdf"));
    auto alerts = driver::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Error occured: Unable to upload file b (2).pdf");
    EXPECT_EQ(alerts[0].informativeText, "");
    // The failure alert has no informative text and a single OK button.
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
}

// Outgoing attachments carry no name into the alert, and with every creation refused the result is
// an empty list, not nullopt.
TEST_F(AttachmentsTest, FailedOutgoingAttachmentsShowTheSameAlertEach) {
    emulator.addFault("POST", "/api/v4/documents", kRefused, 1, -1);

    auto links =
        uploadOutgoing({composeAttachment("One.pdf", "1"), composeAttachment("Two.pdf", "2")});

    EXPECT_EQ(links, std::vector<std::string>{});
    // The second alert may still wait on the main queue when the batch returns.
    ASSERT_TRUE(platform::dispatch::runUntil([] { return driver::shownAlerts().size() >= 2; }, 10));
    EXPECT_THAT(alertMessages(), ElementsAre("Error occured: Unable to upload file",
                                             "Error occured: Unable to upload file"));
    EXPECT_THAT(successLines(), IsEmpty());
}

TEST_F(AttachmentsTest, OutgoingSuccessesAreLoggedWithoutAName) {
    auto links =
        uploadOutgoing({composeAttachment("One.pdf", "1"), composeAttachment("Two.pdf", "2")});

    EXPECT_EQ(links, addressesOf(emulator));
    EXPECT_EQ(links->size(), 2u);
    EXPECT_THAT(successLines(),
                ElementsAre("Successfully uploaded file", "Successfully uploaded file"));
    EXPECT_THAT(alertMessages(), IsEmpty());
}

// Nothing is deduplicated: the second filing makes new documents with new links. The folder
// created the first time is found the second time.
TEST_F(AttachmentsTest, FilingTwiceUploadsEveryAttachmentAgain) {
    const std::vector<std::string> entries = {attachmentFile("a.pdf", "1"),
                                              attachmentFile("b.pdf", "2")};
    auto first = upload(entries);
    auto second = upload(entries);

    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(second->size(), 2u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(documents::all(emulator).size(), 4u);
    // The folder made the first time is found the second time.
    EXPECT_EQ(emulator.count("POST", "/api/v4/folders"), 1u);
    EXPECT_EQ(folders::all(emulator).size(), 1u);
}

// The main queue is serial and the HTTP client completes on it: while the alert of a failed
// attachment is open, the next attachment's request cannot complete.
TEST_F(AttachmentsTest, NextUploadWaitsBehindAnOpenAlert) {
    // Keeps the alert open until the user thread below presses OK.
    driver::setAutoPress(false);
    const std::vector<std::string> entries = {attachmentFile("a.pdf", "first"),
                                              attachmentFile("b.pdf", "second")};
    // Only a.pdf's creation is refused, so its alert opens while b.pdf is still to go.
    emulator.addFault("POST", "/api/v4/documents", kRefused, 1, 1);

    std::atomic<bool> done{false};
    Links links;
    // The batch runs on a global queue so the main queue stays free for runUntil to pump alerts
    // and completions.
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
        links = client().uploadAttachments(entries, kMatter);
        done = true;
    });

    std::atomic<bool> sawOpenAlert{false}, secondRequestSent{false}, blockedWhileOpen{false};
    // Plays the user, waiting for the alert for up to 30.
    std::thread user([&] {
        if (!driver::waitForOpenAlert(30))
            return;
        sawOpenAlert =
            driver::openAlert()->messageText == "Error occured: Unable to upload file a.pdf";
        // The batch went on at once and sent the next creation...
        for (int i = 0; i < 3000 && emulator.count("POST", "/api/v4/documents") < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Polling allows up to 3000 tries of 10 ms for the second creation request to reach the
        // emulator.
        secondRequestSent = emulator.count("POST", "/api/v4/documents") == 2;
        // ...but its answer waits behind the alert: give it time to arrive, then see that
        // the upload did not go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // While the alert is open the batch is not done, and neither a storage PUT nor a success
        // line has happened: b.pdf's answer is stuck behind the alert.
        blockedWhileOpen =
            !done && emulator.count("PUT", "/storage/*") == 0 && successLines().empty();
        qv::test::alert::press("OK");
    });

    // Pumps the main queue until the batch ends. After OK, b.pdf finishes with one PUT and one
    // link.
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return done.load(); }, 60));
    user.join();
    EXPECT_TRUE(sawOpenAlert);
    EXPECT_TRUE(secondRequestSent);
    EXPECT_TRUE(blockedWhileOpen);
    ASSERT_TRUE(links);
    EXPECT_EQ(links->size(), 1u);
    EXPECT_THAT(successLines(), ElementsAre("Successfully uploaded file b.pdf"));
    EXPECT_EQ(emulator.count("PUT", "/storage/*"), 1u);
}

// How the service answers the markings of one attachment whose bytes arrived.
struct VerificationCase {
    const char* label;
    std::function<void(Emulator&)> arrange;
    // Expected number of PATCH markings of the document.
    std::size_t markings;
    std::size_t pauses;  // of 2 seconds each
    // Both the document's fullyUploaded flag and whether its link is returned.
    bool uploaded;

    friend void PrintTo(const VerificationCase& c, std::ostream* os) { *os << c.label; }
};

class VerificationOutcomes : public AttachmentsTest,
                             public testing::WithParamInterface<VerificationCase> {};

// The folder exists beforehand, so only the marking differs between rows; the document and its
// bytes are always stored.
TEST_P(VerificationOutcomes, DecideMarkingsPausesAndTheAlert) {
    folders::add(emulator, kMatter, "Email Attachment");
    GetParam().arrange(emulator);
    recordDelays();
    const std::string entry = attachmentFile("a.pdf", "bytes");

    auto links = upload({entry});

    EXPECT_EQ(emulator.count("PATCH", "/api/v4/documents/*"), GetParam().markings);
    EXPECT_EQ(pauses(), std::vector<double>(GetParam().pauses, 2.0));
    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes, "bytes");
    EXPECT_EQ(all[0].fullyUploaded, GetParam().uploaded);
    ASSERT_TRUE(links);
    if (GetParam().uploaded) {
        EXPECT_EQ(*links, std::vector<std::string>{downloadAddress(all[0].id)});
        EXPECT_THAT(successLines(), ElementsAre("Successfully uploaded file a.pdf"));
        EXPECT_THAT(alertMessages(), IsEmpty());
    } else {
        // A failed verification still returns links, just empty ones, followed by the alert.
        EXPECT_THAT(*links, IsEmpty());
        ASSERT_TRUE(platform::dispatch::runUntil([this] { return !alertMessages().empty(); }, 10));
        EXPECT_THAT(alertMessages(), ElementsAre("Error occured: Unable to upload file a.pdf"));
    }
}

// The first count markings time out. The table shows at most 3 markings with a 2-second pause
// before each retry, so 10 time-outs exhaust every try.
std::function<void(Emulator&)> verificationTimesOut(int count) {
    return [count](Emulator& e) { documents::timeOutVerifications(e, count); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerificationOutcomes,
    testing::Values(
        VerificationCase{"VerifiedAtOnce", verificationTimesOut(0), 1, 0, true},
        VerificationCase{"TimedOutOnce", verificationTimesOut(1), 2, 1, true},
        VerificationCase{"TimedOutTwice", verificationTimesOut(2), 3, 2, true},
        VerificationCase{"TimedOutEveryTry", verificationTimesOut(10), 3, 2, false},
        // Any other refusal ends the upload at once.
        VerificationCase{"NotFound",
                         [](Emulator& e) {
                             e.addFault("PATCH", "/api/v4/documents/*",
                                        Fault{Reply::apiError(422, "UploadNotFoundError",
                                                              "The upload could not be found.")});
                         },
                         1, 0, false},
        VerificationCase{"TimedOutWithoutTheEnvelope",
                         [](Emulator& e) {
                             // A time-out named in plain text without the JSON envelope is not
                             // taken as a time-out: there is no retry and the upload fails.
                             e.addFault("PATCH", "/api/v4/documents/*",
                                        Fault{Reply(422, "UploadTimeoutError", "text/plain")});
                         },
                         1, 0, false},
        // The verification ended after its time-out was answered: the next try
        // is refused for a version marked already, which the user can see.
        VerificationCase{"TimedOutButMarked",
                         [](Emulator& e) { documents::timeOutVerifications(e, 1, true); }, 2, 1,
                         true},
        // Refused otherwise after a time-out, the version unmarked: not uploaded.
        VerificationCase{
            "TimedOutThenRefused",
            [](Emulator& e) {
                documents::timeOutVerifications(e, 1);
                // The refusal starts at the second marking, right after the single time-out.
                e.addFault("PATCH", "/api/v4/documents/*",
                           Fault{Reply::apiError(422, "ArgumentError", "Try another time")}, 2);
            },
            2, 1, false}),
    [](const auto& info) { return std::string(info.param.label); });

class AttachmentsListingTest : public qv::test::QvTest {
  protected:
    // Creates the parent folders and writes a one-byte file.
    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // Maps each file's bare name to its full path in the tree.
    std::map<std::string, std::string> list(const fs::path& folder) {
        return VZQApiClioManager::sharedInstance().attachmentsArrayForPath(folder.string());
    }
};

// Keys are file names only: directories such as "sub" and the .DS_Store file are absent. The
// dangling link is listed, and the loop back to root is not walked.
TEST_F(AttachmentsListingTest, NamesEveryFileOfTheTreeButDSStore) {
    const fs::path root = home() / "Attachments";
    touch(root / "a.pdf");
    touch(root / "sub" / "b.pdf");
    touch(root / "sub" / ".DS_Store");
    // A link that does not lead anywhere is still a name; one that leads back is not walked.
    fs::create_directory_symlink(root / "missing", root / "ghost");
    fs::create_directory_symlink(root, root / "sub" / "loop");

    EXPECT_EQ(list(root),
              (std::map<std::string, std::string>{{"a.pdf", (root / "a.pdf").string()},
                                                  {"b.pdf", (root / "sub" / "b.pdf").string()},
                                                  {"ghost", (root / "ghost").string()}}));
}

// Two files named n.txt share one key, and the path kept is the one whose folder
// directory_iterator gives last, since that order is not sorted.
TEST_F(AttachmentsListingTest, NameTwiceInTheTreeKeepsThePathListedLast) {
    const fs::path root = home() / "Attachments";
    touch(root / "x" / "n.txt");
    touch(root / "y" / "n.txt");
    std::string last;
    for (const auto& entry : fs::directory_iterator(root))
        last = (root / entry.path().filename() / "n.txt").string();

    EXPECT_EQ(list(root), (std::map<std::string, std::string>{{"n.txt", last}}));
}

// A folder that does not exist gives an empty table rather than an error.
TEST_F(AttachmentsListingTest, MissingFolderGivesAnEmptyTable) {
    EXPECT_THAT(list(home() / "nothing here"), IsEmpty());
}

}  // namespace
