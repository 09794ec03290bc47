/*
 * Keeps `Matter` records in a local SQLite table and answers reads and writes on it. Every public
 * method takes `mutex_` and then calls `database()`, which tries to open the file only on the
 * first call: it makes the owner-only folder and file, opens the database and creates the table.
 * If any of that fails, `db_` stays null for the object's life, so reads come back empty and
 * writes answer false. Each write runs in its own transaction and reports a failure through
 * `report`.
 */
#include "service/VZQMatterTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/log/Log.h"
#include "platform/store/Database.h"
#include "service/ServiceSettings.h"

namespace {

using platform::store::SqlRow;
using platform::store::SqlValue;

// "IF NOT EXISTS" keeps an existing table and its rows; this runs once per object, at the first
// open.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS matters ("
    "matterID INTEGER PRIMARY KEY, matterNumber TEXT NOT NULL, matterDescription TEXT NOT NULL, "
    "clientName TEXT NOT NULL, email TEXT NOT NULL, open INTEGER NOT NULL)";
constexpr const char* kSelectAll =
    "SELECT matterID, matterNumber, matterDescription, clientName, email, open FROM matters "
    "ORDER BY matterID";
// On an existing `matterID`, all five other columns take the new values from `excluded`, so one
// statement both adds and overwrites.
constexpr const char* kUpsert =
    "INSERT INTO matters (matterID, matterNumber, matterDescription, clientName, email, open) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(matterID) DO UPDATE SET "
    "matterNumber = excluded.matterNumber, matterDescription = excluded.matterDescription, "
    "clientName = excluded.clientName, email = excluded.email, open = excluded.open";
constexpr const char* kDelete = "DELETE FROM matters WHERE matterID = ?";
constexpr const char* kDeleteAll = "DELETE FROM matters";

// A column value held as anything but a string reads as the empty text.
std::string textOf(const SqlValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    return text ? *text : std::string();
}

// A column value held as anything but an integer reads as 0.
std::int64_t integerOf(const SqlValue& value) {
    const auto* number = std::get_if<std::int64_t>(&value);
    return number ? *number : 0;
}

// A row whose width is not six gives no record, so `all()` skips it. `open` reads true for any
// nonzero integer.
std::optional<Matter> matterOf(const SqlRow& row) {
    if (row.size() != 6)
        return std::nullopt;
    Matter matter;
    matter.setMatterID(integerOf(row[0]));
    matter.setMatterNumber(textOf(row[1]));
    matter.setMatterDescription(textOf(row[2]));
    matter.setClientName(textOf(row[3]));
    matter.setEmail(textOf(row[4]));
    matter.setOpen(integerOf(row[5]) != 0);
    return matter;
}

// Our own folder and file are made readable by the user only; folders above them are the
// user's and keep their modes.
bool prepareFile(const std::filesystem::path& file, std::string& why) {
    // The error code keeps the filesystem calls from throwing; a failure here shows up in the
    // `mkdir` or folder check that follows.
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path();
    // Only the folders above ours are made here, with default modes. For
    // ~/.local/share/quorvane/matters.sqlite this makes ~/.local/share, and `mkdir` then makes
    // quorvane with mode 0700, less any umask bits.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // An existing entry passes with its mode unchanged, so the next check makes sure it is a
    // folder.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        why = "cannot make the folder " + folder.string();
        return false;
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        why = folder.string() + " is not a folder";
        return false;
    }
    // WAL and shared-memory files take their mode from the database file.
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    // `O_NOFOLLOW` makes the open fail when the file's last component is a symbolic link. A
    // missing file is created with mode 0600; an existing one keeps its mode and contents.
    if (fd < 0) {
        why = "cannot open " + file.string();
        return false;
    }
    ::close(fd);
    // The descriptor only creates or checks the file; the database reopens it by path.
    return true;
}

}  // namespace

VZQMatterTable::VZQMatterTable(std::filesystem::path file) : file_(std::move(file)) {}
VZQMatterTable::~VZQMatterTable() = default;

// XDG_DATA_HOME=/data gives /data/quorvane/matters.sqlite. An unset, empty or relative value falls
// back to the home folder.
std::filesystem::path VZQMatterTable::defaultFile() {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
        base = quorvane::settings::homeFolder() / ".local" / "share";
    return base / "quorvane" / "matters.sqlite";
}

void VZQMatterTable::report(const std::string& what) {
    platform::log::write("Local matter table " + file_.string() + ": " + what);
}

// The caller holds `mutex_`. `tried_` is set before any step, so a failed open is never retried.
platform::store::Database* VZQMatterTable::database() {
    if (tried_)
        return db_.get();
    tried_ = true;
    std::string why;
    if (!prepareFile(file_, why)) {
        report(why + "; matters are not kept");
        return nullptr;
    }
    auto db = platform::store::Database::open(file_, why);
    // If creating the table fails, the opened handle is not kept and the database's last error
    // becomes the logged reason.
    if (db && !db->execute(kCreate))
        why = db->lastError();
    else if (db)
        db_ = std::make_unique<platform::store::Database>(std::move(*db));
    if (!db_)
        report(why + "; matters are not kept");
    return db_.get();
}

// An unusable table or a failed query gives the same empty vector as an empty table.
std::vector<Matter> VZQMatterTable::all() {
    std::lock_guard lock(mutex_);
    std::vector<Matter> matters;
    auto* db = database();
    if (!db)
        return matters;
    auto rows = db->query(kSelectAll);
    if (!rows) {
        report("reading failed: " + db->lastError());
        return matters;
    }
    for (const SqlRow& row : *rows) {
        if (auto matter = matterOf(row))
            matters.push_back(std::move(*matter));
    }
    return matters;
}

bool VZQMatterTable::put(const std::vector<Matter>& matters) {
    std::lock_guard lock(mutex_);
    auto* db = database();
    if (!db)
        return false;
    platform::store::Transaction transaction(*db);
    // A transaction that did not start makes the loop run no statements.
    bool ok = transaction.isOpen();
    // The loop stops at the first failed upsert, and `commit` is then not called. An empty vector
    // only commits the empty transaction.
    for (auto it = matters.begin(); ok && it != matters.end(); ++it) {
        ok = db->execute(
            kUpsert, {it->matterID(), it->matterNumber(), it->matterDescription(), it->clientName(),
                      it->email(), static_cast<std::int64_t>(it->open() ? 1 : 0)});
    }
    if (ok && transaction.commit())
        return true;
    report("writing failed: " + db->lastError());
    return false;
}

// An ID with no record deletes nothing, so the answer depends only on the statement and the
// commit.
bool VZQMatterTable::remove(std::int64_t matterID) {
    std::lock_guard lock(mutex_);
    auto* db = database();
    if (!db)
        return false;
    platform::store::Transaction transaction(*db);
    if (transaction.isOpen() && db->execute(kDelete, {matterID}) && transaction.commit())
        return true;
    report("deleting failed: " + db->lastError());
    return false;
}

bool VZQMatterTable::removeAll() {
    std::lock_guard lock(mutex_);
    auto* db = database();
    if (!db)
        return false;
    platform::store::Transaction transaction(*db);
    if (transaction.isOpen() && db->execute(kDeleteAll) && transaction.commit())
        return true;
    report("emptying failed: " + db->lastError());
    return false;
}

// Calling this also triggers the one open attempt if it has not happened yet.
bool VZQMatterTable::usable() {
    std::lock_guard lock(mutex_);
    return database() != nullptr;
}

std::uint64_t VZQMatterTable::commitCount() {
    std::lock_guard lock(mutex_);
    auto* db = database();
    return db ? db->commitCount() : 0;
}
