/*
 * Wraps one SQLite connection. open() creates or opens the file, runs an integrity check and
 * switches the file to write-ahead logging before it hands the Database out. query() prepares,
 * binds, steps and converts each column into an SqlValue, and records the reason for any failure
 * in lastError_. execute(), begin(), commit(), rollback() and journalMode() all run through
 * query(). The connection is opened without SQLite's own mutex, so calls must come from one thread
 * at a time.
 */
#include "platform/store/Database.h"

#include <sqlite3.h>

namespace platform::store {

namespace {

// A prepared statement, finalised with its owner.
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Milliseconds a statement waits for another connection's lock before it fails.
constexpr int kBusyTimeoutMs = 2000;

// Binds by the variant's alternative, and monostate falls through to NULL. SQLITE_TRANSIENT makes
// SQLite copy the text, so the string need not outlive the statement.
bool bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
    if (std::holds_alternative<std::int64_t>(value))
        return sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value)) == SQLITE_OK;
    if (std::holds_alternative<double>(value))
        return sqlite3_bind_double(statement, index, std::get<double>(value)) == SQLITE_OK;
    if (std::holds_alternative<std::string>(value)) {
        const std::string& text = std::get<std::string>(value);
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    return sqlite3_bind_null(statement, index) == SQLITE_OK;
}

SqlValue column(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, index);
        case SQLITE_NULL:
            return std::monostate{};
        // TEXT and BLOB both land here. The length comes from sqlite3_column_bytes, read after
        // sqlite3_column_text, so embedded zero bytes are kept.
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return std::string(text ? text : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
        }
    }
}

}  // namespace

void Database::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Database::Database(sqlite3* db) : db_(db) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

std::optional<Database> Database::open(const std::filesystem::path& file, std::string& why) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Database db(raw);  // owns the handle even when the open failed
    if (rc != SQLITE_OK) {
        // raw is null only when SQLite could not allocate a handle at all; the generic text for
        // the code is used then.
        why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::nullopt;
    }
    // A statement waits up to 2 s for another connection's lock before it reports busy.
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    sqlite3_extended_result_codes(raw, 1);
    // A damaged file is detected here, before anything writes to it.
    auto check = db.query("PRAGMA quick_check");
    // A sound file gives a single row holding the text "ok", and a damaged one gives rows
    // describing the problems. Anything other than that one text counts as damage, and a failed
    // query reports SQLite's own reason instead.
    if (!check || check->empty() || check->front().empty() ||
        check->front().front() != SqlValue(std::string("ok"))) {
        why = check ? "the database file is damaged" : db.lastError();
        return std::nullopt;
    }
    // Asking first avoids a mode change on a file that is already in WAL. Setting the mode can
    // succeed as a statement yet leave another mode in place, so the mode is read again below.
    if (db.journalMode() != "wal" && !db.execute("PRAGMA journal_mode=WAL")) {
        why = db.lastError();
        return std::nullopt;
    }
    if (db.journalMode() != "wal") {
        why = "the database cannot keep a write-ahead log";
        return std::nullopt;
    }
    return db;
}

std::optional<std::vector<SqlRow>> Database::query(std::string_view sql,
                                                   const std::vector<SqlValue>& params) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in `sql` is compiled, and text after it is never run. Passing the
    // size means the view needs no terminating zero.
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        // The statement is normally null after a failed prepare, and finalising null does nothing.
        sqlite3_finalize(raw);
        lastError_ = sqlite3_errmsg(db_.get());
        return std::nullopt;
    }
    Statement statement(raw);
    // A count mismatch fails before any step, so a missing parameter is never left bound as NULL.
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)) != params.size()) {
        lastError_ = "wrong number of bound values";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, hence i + 1.
        if (!bind(raw, static_cast<int>(i) + 1, params[i])) {
            lastError_ = sqlite3_errmsg(db_.get());
            return std::nullopt;
        }
    }
    std::vector<SqlRow> rows;
    for (;;) {
        // Rows are returned only on SQLITE_DONE. A busy result after the timeout, or any other
        // code, discards the rows read so far.
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE)
            return rows;
        if (rc != SQLITE_ROW) {
            lastError_ = sqlite3_errmsg(db_.get());
            return std::nullopt;
        }
        SqlRow row;
        const int columns = sqlite3_column_count(raw);
        for (int c = 0; c < columns; ++c)
            row.push_back(column(raw, c));
        rows.push_back(std::move(row));
    }
}

bool Database::execute(std::string_view sql, const std::vector<SqlValue>& params) {
    return query(sql, params).has_value();
}

bool Database::begin() {
    // IMMEDIATE takes the write lock at once, so contention shows up here, under the busy timeout,
    // rather than at the first write.
    return execute("BEGIN IMMEDIATE");
}

bool Database::commit() {
    if (!execute("COMMIT")) {
        // A failed COMMIT may leave the transaction open, and rolling back returns the connection
        // to autocommit. commits_ counts only successes.
        rollback();
        return false;
    }
    ++commits_;
    return true;
}

void Database::rollback() {
    // Autocommit is off only inside a transaction. Skipping ROLLBACK otherwise keeps lastError_
    // holding the earlier failure rather than a no-transaction error.
    if (!sqlite3_get_autocommit(db_.get()))
        (void)execute("ROLLBACK");
}

std::string Database::journalMode() {
    auto rows = query("PRAGMA journal_mode");
    // Empty on failure, or when the mode comes back as something other than text.
    if (!rows || rows->empty() || rows->front().empty())
        return {};
    const auto* mode = std::get_if<std::string>(&rows->front().front());
    return mode ? *mode : std::string();
}

}  // namespace platform::store
