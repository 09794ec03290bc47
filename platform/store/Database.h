#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// An SQLite database file behind one move-only owner. SQL text is fixed by the caller; every
// value goes in through a bound parameter, never into the text. Not shared across threads:
// its owner serialises the calls.
namespace platform::store {

// One bound value or one column read back.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

class Database {
  public:
    // Opens (or creates) the file in WAL mode. A file that SQLite cannot open, or that is not
    // a sound database, gives none with `why` set; the file itself is never changed then.
    static std::optional<Database> open(const std::filesystem::path& file, std::string& why);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one statement with `params` bound to its "?" in order; the rows it gives, or none
    // on failure (the reason in lastError()).
    std::optional<std::vector<SqlRow>> query(std::string_view sql,
                                             const std::vector<SqlValue>& params = {});
    // The same for a statement whose rows do not matter.
    [[nodiscard]] bool execute(std::string_view sql, const std::vector<SqlValue>& params = {});

    [[nodiscard]] bool begin();
    [[nodiscard]] bool commit();
    void rollback();
    // Transactions committed through commit() since the file was opened.
    std::uint64_t commitCount() const { return commits_; }

    const std::string& lastError() const { return lastError_; }
    // The journal mode SQLite reports ("wal").
    std::string journalMode();

  private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit Database(sqlite3* db);

    std::unique_ptr<sqlite3, Closer> db_;
    std::string lastError_;
    std::uint64_t commits_ = 0;
};

// A write transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Database& db) : db_(db), open_(db.begin()) {}
    ~Transaction() {
        if (open_)
            db_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isOpen() const { return open_; }
    [[nodiscard]] bool commit() {
        if (!open_)
            return false;
        open_ = false;
        return db_.commit();
    }

  private:
    Database& db_;
    bool open_;
};

}  // namespace platform::store
