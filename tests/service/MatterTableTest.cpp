/*
 * Checks the local matter table as the service layer uses it: where its SQLite file lives and with
 * which permissions, that records outlive a simulated restart, that it journals in WAL mode, and
 * how many commits each update, delete-all and prune costs. Tests write through the data layer and
 * then drain the main queue, so queued work has run before anything is asserted. The prune tests
 * give the identifier endpoint canned replies, then compare the returned answer, the surviving
 * records, the commit count and the log. The last test spoils the path on disk before a restart
 * and expects an inert, empty table that leaves the spoiled file untouched.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/Database.h"
#include "service/VZQMatterTable.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Reply;

namespace {

namespace fs = std::filesystem;
// Path of the identifier list endpoint; emulator faults and recorded requests are keyed by method
// and this path.
constexpr const char* kIds = "/api/v4/matters/ids";

// Every field derives from id, so two calls with the same arguments compare equal; an empty number
// becomes "00" plus the id, e.g. id 7 gives "007".
Matter matter(std::int64_t id, std::string number = "", bool open = true) {
    Matter m;
    m.setMatterID(id);
    m.setMatterNumber(number.empty() ? "00" + std::to_string(id) : number);
    m.setMatterDescription("Description of " + std::to_string(id));
    m.setClientName("Client " + std::to_string(id));
    m.setEmail("m" + std::to_string(id) + "@maildrop.clio.com");
    m.setOpen(open);
    return m;
}

// Keeps list order, so comparing the result also checks the order in which the table hands records
// back.
std::vector<std::int64_t> idsOf(const std::vector<Matter>& matters) {
    std::vector<std::int64_t> ids;
    for (const auto& m : matters)
        ids.push_back(m.matterID());
    return ids;
}

class MatterTableTest : public qv::test::ServiceTest {
  protected:
    // Drains the main queue after the write so that later reads see the result.
    void store(std::vector<Matter> matters) {
        data().updateLocalMattersWithArray(std::move(matters));
        drainMainQueue();
    }
    // Expected location under the test home; the XDG test falls back to it when the variable holds
    // a relative path.
    fs::path file() const { return home() / ".local" / "share" / "quorvane" / "matters.sqlite"; }
    // The process ends and starts again: every singleton is made anew, the files stay.
    void restart() { quorvane::testing::resetServiceForTesting(); }
};

// Matters are stored as 3, 1, 2 but come back after the restart in id order. Only the low nine
// mode bits are compared: 0700 for the folder, 0600 for the file.
TEST_F(MatterTableTest, TheFileLivesInAnOwnerOnlyFolderOfOurOwnAndSurvivesARestart) {
    signIn();
    store({matter(3), matter(1), matter(2)});
    ASSERT_TRUE(fs::exists(file()));
    struct stat info {};
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(data().matterTable().usable(), true);

    restart();
    EXPECT_EQ(data().localMatters(), (std::vector<Matter>{matter(1), matter(2), matter(3)}));
}

TEST_F(MatterTableTest, XdgDataHomeNamesTheDataFolder) {
    const fs::path xdg = home() / "xdg-data";
    // The third argument 1 overwrites any value already set.
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(VZQMatterTable::defaultFile(), xdg / "quorvane" / "matters.sqlite");
    // A relative value is not a data home.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(VZQMatterTable::defaultFile(), file());
    // Unset so the variable does not reach later tests in the same process.
    unsetenv("XDG_DATA_HOME");
}

TEST_F(MatterTableTest, TheTableKeepsAWriteAheadLog) {
    store({matter(1)});
    std::string why;
    // A second connection to the same file, opened only to read its journal mode.
    auto db = platform::store::Database::open(file(), why);
    ASSERT_TRUE(db) << why;
    EXPECT_EQ(db->journalMode(), "wal");
}

TEST_F(MatterTableTest, AnUpdateOverwritesTheStoredRecordAndSetsTheLastUpdate) {
    store({matter(1), matter(2)});
    EXPECT_TRUE(data().lastUpdate());
    // Clearing the stamp first proves that the later update sets it again, rather than it
    // lingering from the first store.
    data().resetLastUpdateDate();
    ASSERT_FALSE(data().lastUpdate());
    Matter changed = matter(2, "NEW-2", false);
    // Quotes, a semicolon and a comment marker in a value must come back unchanged from
    // localMatters.
    changed.setClientName("O'Brien; DROP TABLE matters; --");
    const auto before = data().matterTable().commitCount();
    store({changed});
    // A one-record update costs exactly one commit.
    EXPECT_EQ(data().matterTable().commitCount(), before + 1);
    // Matter 1 is untouched; matter 2 is replaced whole: number, open flag and client name.
    EXPECT_EQ(data().localMatters(), (std::vector<Matter>{matter(1), changed}));
    EXPECT_TRUE(data().lastUpdate());
}

TEST_F(MatterTableTest, DeleteAllEmptiesTheTableInOneTransaction) {
    store({matter(1), matter(2), matter(3)});
    const auto before = data().matterTable().commitCount();
    data().deleteAllMatters();
    EXPECT_EQ(data().localMatters().size(), 3u) << "the emptying is queued, not run at once";
    drainMainQueue();
    EXPECT_TRUE(data().localMatters().empty());
    // All three deletions share a single commit.
    EXPECT_EQ(data().matterTable().commitCount(), before + 1);
}

// The prune against the answers the service may give.
TEST_F(MatterTableTest, ThePruneTable) {
    struct Case {
        const char* name;
        Reply reply;
        bool answered;                   // downloadMattersIds answers a list
        std::vector<std::int64_t> kept;  // of stored 1, 2, 3
        bool logged;                     // the "WRONG MATTERS ANSWER" line
    };
    // A prune deletes each stored record whose id is missing from a JSON array answer and ignores
    // unknown ids such as 99. Entries that are not integers match nothing, so texts delete all
    // three records, and 1.0 keeps 1 while 2.5 does not keep 2. Answers that are not arrays leave
    // all three records, and only the HTML page is logged.
    const std::vector<Case> cases = {
        {"a list", Reply::json({3, 1, 99}), true, {1, 3}, false},
        {"an empty list", Reply::json(nlohmann::json::array()), true, {}, false},
        {"identifiers as texts", Reply::json({"1", "2", "3"}), true, {}, false},
        {"identifiers as fractions", Reply::json({1.0, 2.5}), true, {1}, false},
        {"an object",
         Reply::json({{"error", {{"type", "X"}, {"message", "m"}}}}),
         false,
         {1, 2, 3},
         false},
        {"the real service's 404",
         Reply::apiError(404, "RecordNotFound", "The requested resource was not found."),
         false,
         {1, 2, 3},
         false},
        {"an HTML page",
         Reply(200, "<html><body>Sign in</body></html>", "text/html"),
         false,
         {1, 2, 3},
         true},
        {"an empty body", Reply(200, "", "application/json"), false, {1, 2, 3}, false},
    };
    auto pair = signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same three records; removeAll clears whatever the previous
        // case left.
        data().matterTable().removeAll();
        store({matter(1), matter(2), matter(3)});
        // Clears faults and requests, so only this case's reply is served and only its request is
        // counted.
        emulator.clearFaults();
        emulator.clearRequests();
        emulator.addFault("GET", kIds, qv::test::Fault{c.reply});
        platform::log::Capture log;
        const auto before = data().matterTable().commitCount();

        // The answer comes back directly, and the drain lets queued pruning finish before the
        // table is read.
        auto answer = client().downloadMattersIds();
        drainMainQueue();

        EXPECT_EQ(answer.has_value(), c.answered);
        EXPECT_EQ(idsOf(data().localMatters()), c.kept);
        // One transaction per deleted record.
        EXPECT_EQ(data().matterTable().commitCount() - before, 3 - c.kept.size());
        // The expected line is a row of equals signs, CR LF, the label and the raw reply body;
        // e.g. "a list" keeps 2 of 3 records, so the commit check above expects 1.
        EXPECT_EQ(
            log.contains("=============================\r\nWRONG MATTERS ANSWER: " + c.reply.body),
            c.logged);
        if (!c.logged) {
            EXPECT_TRUE(log.lines().empty());
        }
        // Exactly one request per call, carrying the bearer token from signIn and the JSON Accept
        // header.
        ASSERT_EQ(emulator.count("GET", kIds), 1u);
        auto request = emulator.requests("GET", kIds).front();
        EXPECT_EQ(request.header("Authorization"), "Bearer " + pair.accessToken);
        EXPECT_EQ(request.header("Accept"), "application/json, text/javascript");
    }
}

// With no fault, the emulator answers from its own list of 24 ids, which holds 1001 but not 7, so
// 7 is pruned. Once its matterIds real flag is set, the call answers nothing and the table stays
// as it was.
TEST_F(MatterTableTest, TheEmulatorsOwnListsAndItsRealAnswer) {
    signIn();
    store({matter(1001), matter(7)});
    auto ids = client().downloadMattersIds();
    drainMainQueue();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 24u);
    EXPECT_EQ(idsOf(data().localMatters()), (std::vector<std::int64_t>{1001}));

    {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["matterIds"]["real"] = true;
    }
    EXPECT_FALSE(client().downloadMattersIds());
    drainMainQueue();
    EXPECT_EQ(idsOf(data().localMatters()), (std::vector<std::int64_t>{1001}));
}

// With nothing stored there is nothing to delete, so the commit count does not move.
TEST_F(MatterTableTest, APruneOfAnEmptyTableOpensNoTransaction) {
    signIn();
    const auto before = data().matterTable().commitCount();
    EXPECT_TRUE(client().downloadMattersIds());
    drainMainQueue();
    EXPECT_EQ(data().matterTable().commitCount(), before);
}

TEST_F(MatterTableTest, AFailedDownloadLeavesTheTable) {
    signIn();
    store({matter(1)});
    // A dropped connection makes the call fail, and a failed call must prune nothing.
    emulator.addFault("GET", kIds, qv::test::Fault{.dropConnection = true});
    EXPECT_FALSE(client().downloadMattersIds());
    drainMainQueue();
    EXPECT_EQ(idsOf(data().localMatters()), (std::vector<std::int64_t>{1}));
}

// A file that is not a database, or a path that cannot hold one: an empty table, writes that
// do nothing, one log line, and the user's file as it was.
TEST_F(MatterTableTest, AnUnusableDatabaseFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const fs::path& f) {
             // Not a database: 4096 bytes of one repeated character.
             fs::create_directories(f.parent_path());
             std::ofstream(f) << std::string(4096, 'x');
         }},
        {"a damaged database",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             {
                 std::string why;
                 auto db = platform::store::Database::open(f, why);
                 ASSERT_TRUE(db) << why;
                 ASSERT_TRUE(db->execute("CREATE TABLE t (a TEXT)"));
                 // 200 rows of 100 bytes fill pages beyond the first; the TRUNCATE checkpoint
                 // moves them from the WAL into the main file, so the overwrite below reaches
                 // them.
                 for (int i = 0; i < 200; ++i)
                     ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?)", {std::string(100, 'a')}));
                 ASSERT_TRUE(db->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
             }
             // The header stays; the table's pages become noise.
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(4096);
             io << std::string(8192, '\x5a');
         }},
        {"a folder in the file's place", [](const fs::path& f) { fs::create_directories(f); }},
        {"a file in the folder's place",
         [](const fs::path& f) {
             // A regular file takes the data folder's name, so the table cannot create its file
             // inside it.
             fs::create_directories(f.parent_path().parent_path());
             std::ofstream(f.parent_path()) << "mine";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing.
        fs::remove_all(home() / ".local", ec);
        // One restart before spoiling, so the spoil runs against a fresh service; another after,
        // so the table meets the spoiled path anew.
        restart();
        c.spoil(file());
        restart();
        // In the folder case file() is a directory, so its parent, also a directory, is checked
        // only for existence; in the file-in-folder case the parent is the regular file whose
        // bytes are compared.
        const fs::path spoiled = fs::is_regular_file(file()) ? file() : file().parent_path();
        std::string before;
        if (fs::is_regular_file(spoiled)) {
            std::ifstream in(spoiled, std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), {});
        }

        platform::log::Capture log;
        EXPECT_TRUE(data().localMatters().empty());
        // A read, a write and a delete-all all go through the unusable table, yet exactly one log
        // line is expected in total.
        store({matter(5)});
        data().deleteAllMatters();
        drainMainQueue();
        EXPECT_TRUE(data().localMatters().empty());
        EXPECT_FALSE(data().lastUpdate());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines().front().starts_with("Local matter table ")) << log.lines().front();

        ASSERT_TRUE(fs::exists(spoiled));
        if (fs::is_regular_file(spoiled)) {
            std::ifstream in(spoiled, std::ios::binary);
            // A byte-for-byte match: the spoiled file was neither rewritten nor extended.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
        }
    }
}

}  // namespace
