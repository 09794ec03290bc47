/*
 * Checks how the service client looks up and creates a matter's "Email Attachment" folder, using
 * the emulator. Each test seeds folders or installs a fault that replaces the emulator's answer.
 * It then runs getFolderId or createFolder on a worker through the lookup and create helpers.
 * Afterwards it inspects the result, the requests the emulator recorded and how many log lines
 * start with "Error: ". The parameterized table gives the lookup one canned answer per case, so
 * each answer shape is judged on its own; other tests scale the clock, switch the region or vary
 * the identifier's JSON form.
 */
#include <gtest/gtest.h>

#include "tests/service/RecordIdentifiers.h"
#include "tests/service/UploadTestSupport.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::Reply;
namespace folders = qv::test::folders;

namespace {

// Wraps the two folder calls and an error-line count; emulator, log, client() and kMatter come
// from UploadTest.
class FoldersTest : public qv::test::UploadTest {
  protected:
    // Runs getFolderId through onWorker and returns its result as given; an empty optional means
    // no folder was taken from the answer.
    std::optional<nlohmann::json> lookup(std::int64_t matter = kMatter) {
        return onWorker<std::optional<nlohmann::json>>(
            [&] { return client().getFolderId(matter); });
    }
    // Same for createFolder; the optional holds the new folder's identifier as JSON, or is empty
    // when the answer names none.
    std::optional<nlohmann::json> create(std::int64_t matter = kMatter) {
        return onWorker<std::optional<nlohmann::json>>(
            [&] { return client().createFolder(matter); });
    }
    // Counts only lines that begin with "Error: ", so a test can tell a logged failure (1) from a
    // quiet "nothing found" (0).
    std::size_t errorLines() const {
        std::size_t n = 0;
        for (const auto& line : log.lines())
            n += line.starts_with("Error: ") ? 1 : 0;
        return n;
    }
};

// Two folders with the same name are seeded, one under another matter, so getting back the second
// id shows that the lookup goes by matter and not by name alone.
TEST_F(FoldersTest, LookupAsksForTheMattersFolderByName) {
    folders::add(emulator, kMatter + 1, "Email Attachment");
    const std::int64_t id = folders::add(emulator, kMatter, "Email Attachment");

    EXPECT_EQ(lookup(), nlohmann::json(id));

    // at(0) throws when no GET was recorded, which fails the test instead of reading an empty
    // list.
    auto sent = emulator.requests("GET", "/api/v4/folders").at(0);
    // The name is asked for: the service sends only "id" and "etag" unless asked.
    EXPECT_EQ(sent.target,
              "/api/v4/folders?matter_id=4242&query=Email%20Attachment&fields=id%2Cname");
    EXPECT_EQ(sent.header("Authorization"), client().bearer());
    // A GET carries no body, so no Content-Type header, no Accept header and no body bytes may be
    // sent.
    EXPECT_FALSE(sent.hasHeader("Content-Type"));
    EXPECT_FALSE(sent.hasHeader("Accept"));
    EXPECT_TRUE(sent.body.empty());
}

// A folder with another name gives an empty result and no "Error: " line: finding nothing is an
// ordinary outcome, not a failure.
TEST_F(FoldersTest, LookupFindsNothingWhenTheMatterHasNoSuchFolder) {
    folders::add(emulator, kMatter, "Correspondence");
    EXPECT_EQ(lookup(), std::nullopt);
    EXPECT_EQ(errorLines(), 0u);
}

// What the service answers to the lookup, and the folder that is taken from it.
struct LookupCase {
    // Used both as the suffix of the generated test name by the naming lambda and by PrintTo.
    const char* name;
    Reply reply;
    std::optional<nlohmann::json> folder;
    // True when the answer counts as a failed request, which is checked as exactly one "Error: "
    // line.
    bool logsError;

    // Makes gtest print only the case name in failure messages instead of the bytes of the whole
    // LookupCase.
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class FolderLookupAnswers : public FoldersTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(FolderLookupAnswers, GiveTheFirstListedFolderOrNothing) {
    // The fault stands in for the emulator's own folder answer, so the lookup sees exactly the
    // table's reply.
    emulator.addFault("GET", "/api/v4/folders", Fault{GetParam().reply});
    EXPECT_EQ(lookup(), GetParam().folder);
    EXPECT_EQ(errorLines(), GetParam().logsError ? 1u : 0u);
}

// In the first case, "Email Attachments" and "email attachment" are passed over and 72 wins over
// the later 73, so the match is exact, case-sensitive and first in order. A JSON 404 and an HTML
// 200 log an error, while an empty 200 body does not.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderLookupAnswers,
    testing::Values(
        // The first folder named exactly "Email Attachment" is the folder; the count of
        // records, which the service does not promise, is not looked at.
        LookupCase{"FirstOfTheExactName",
                   Reply::json({{"data",
                                 {{{"id", 70}, {"name", "Email Attachments"}},
                                  {{"id", 71}, {"name", "email attachment"}},
                                  {{"id", 72}, {"name", "Email Attachment"}},
                                  {{"id", 73}, {"name", "Email Attachment"}}}}}),
                   nlohmann::json(72), false},
        LookupCase{"WithoutMeta",
                   Reply::json({{"data", {{{"id", 73}, {"name", "Email Attachment"}}}}}),
                   nlohmann::json(73), false},
        LookupCase{"ARecordCountIsIgnored",
                   Reply::json({{"data", {{{"id", 74}, {"name", "Email Attachment"}}}},
                                {"meta", {{"records", 0}}}}),
                   nlohmann::json(74), false},
        LookupCase{
            "OnlyOtherNames",
            Reply::json({{"data", {{{"id", 75}, {"name", "Other"}}}}, {"meta", {{"records", 1}}}}),
            std::nullopt, false},
        LookupCase{"RecordsWithoutNames",
                   Reply::json({{"data", {{{"id", 76}}}}, {"meta", {{"records", 1}}}}),
                   std::nullopt, false},
        LookupCase{"NameOfAnotherKind",
                   Reply::json({{"data", {{{"id", 77}, {"name", 1}}, "text"}}}), std::nullopt,
                   false},
        LookupCase{"NoData", Reply::json({{"meta", {{"records", 1}}}}), std::nullopt, false},
        LookupCase{"EmptyData",
                   Reply::json({{"data", nlohmann::json::array()}, {"meta", {{"records", 1}}}}),
                   std::nullopt, false},
        LookupCase{"NotFoundWithJson",
                   Reply::json({{"data", {{{"id", 77}}}}, {"meta", {{"records", 1}}}}, 404),
                   std::nullopt, true},
        LookupCase{"Html", Reply(200, "<html></html>", "text/html"), std::nullopt, true},
        LookupCase{"EmptyBody", Reply(200, "", "text/html"), std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FoldersTest, StalledLookupGivesNothingAfterItsMinute) {
    // Per the test's name, this fault stalls the answer. With the clock scaled to 0.001, the
    // 60-second time-out passes in about 60 ms of real time.
    emulator.addFault("GET", "/api/v4/folders", Fault{std::nullopt, true, false});
    std::vector<double> asked;
    std::mutex mutex;
    // The observer records every wait asked of the clock; it may be called off the test thread,
    // hence the mutex.
    platform::clock::setObserver([&](double seconds) {
        std::lock_guard lock(mutex);
        asked.push_back(seconds);
    });
    platform::clock::setScale(0.001);

    EXPECT_EQ(lookup(), std::nullopt);
    // Exactly one wait, of 60 seconds, is asked for during the lookup.
    EXPECT_EQ(asked, std::vector<double>{60});
    EXPECT_TRUE(log.contains("Error: The request timed out."));
}

// The folder must really exist in the emulator's store with the fixed name and the matter as its
// parent, not merely be returned.
TEST_F(FoldersTest, CreationMakesTheFolderUnderTheMatter) {
    auto id = create();
    ASSERT_TRUE(id);
    auto made = folders::find(emulator, id->get<std::int64_t>());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Email Attachment");
    EXPECT_EQ(made->matterID, kMatter);

    auto sent = emulator.requests("POST", "/api/v4/folders").at(0);
    EXPECT_EQ(sent.target, "/api/v4/folders");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), client().bearer());
    // The body wraps the folder in "data" and names its parent by type and id.
    EXPECT_EQ(sent.json(), (nlohmann::json{{"data",
                                            {{"name", "Email Attachment"},
                                             {"parent", {{"type", "Matter"}, {"id", kMatter}}}}}}));
    // Written compactly.
    EXPECT_EQ(sent.body, sent.json().dump());
}

TEST_F(FoldersTest, RefusedCreationGivesNothingAndLogsTheError) {
    // A 422 error answer gives an empty result and exactly one error line, and no folder reaches
    // the store.
    emulator.addFault("POST", "/api/v4/folders",
                      Fault{Reply::apiError(422, "ArgumentError", "parent is invalid")});
    EXPECT_EQ(create(), std::nullopt);
    ASSERT_EQ(errorLines(), 1u);
    EXPECT_TRUE(folders::all(emulator).empty());
}

TEST_F(FoldersTest, CreationAnswerWithoutDataGivesNothing) {
    // A 201 answer whose body lacks "data" gives nothing but is not logged as an error.
    emulator.addFault("POST", "/api/v4/folders", Fault{Reply::json({{"id", 5}}, 201)});
    EXPECT_EQ(create(), std::nullopt);
    EXPECT_EQ(errorLines(), 0u);
}

TEST_F(FoldersTest, AFolderCountsOnlyWhenItsAnswerNamesItByAnIdentifier) {
    // The shared identifier cases decide which JSON values name a record. Each value is given both
    // as the creation's data.id and as the lookup's folder id, so the two calls must agree on it.
    for (const auto& c : qv::test::recordIdentifierCases()) {
        SCOPED_TRACE(c.id);
        const nlohmann::json id = nlohmann::json::parse(c.id);
        const std::optional<nlohmann::json> expected =
            c.names ? std::optional<nlohmann::json>(id) : std::nullopt;
        // Clearing first drops the previous round's POST and GET faults. The GET fault is added
        // only after the creation has run.
        emulator.clearFaults();
        emulator.addFault("POST", "/api/v4/folders",
                          Fault{Reply::json({{"data", {{"id", id}}}}, 201)});
        EXPECT_EQ(create(), expected);
        emulator.addFault("GET", "/api/v4/folders",
                          Fault{Reply::json({{"data", {{{"id", id}, {"name", "Email Attachment"}}}},
                                             {"meta", {{"records", 1}}}})});
        EXPECT_EQ(lookup(), expected);
    }
}

TEST_F(FoldersTest, BothRequestsGoToTheChosenRegion) {
    // A second emulator serves region 1. Once the client is switched there with setServer(1), both
    // calls must reach it and not the default emulator.
    Emulator europe;
    europe.serveRegion(1);
    // It accepts the signed-in access token, so a failing request would point to the region and
    // not to authorization.
    europe.acceptAccessToken(*data().clioToken());
    client().setServer(1);

    EXPECT_EQ(lookup(), std::nullopt);
    auto made = create();
    ASSERT_TRUE(made);

    EXPECT_EQ(europe.count("GET", "/api/v4/folders"), 1u);
    EXPECT_EQ(europe.count("POST", "/api/v4/folders"), 1u);
    EXPECT_TRUE(folders::find(europe, made->get<std::int64_t>()));
    // Not one request of any kind reaches the default emulator.
    EXPECT_TRUE(emulator.requests().empty());
}

}  // namespace
