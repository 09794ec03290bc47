#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/Matter.h"

namespace platform::store {
class Database;
}

// The local matter table: `Matter` records keyed by `matterID`, in an SQLite file in WAL mode.
// Owned by the data manager, which uses it on the main queue only; the lock makes a stray
// call from another thread safe, not fast.
//
// A file that cannot be opened, or that is damaged, leaves the table empty and every write a
// no-op; one log line says so. The user's file is never deleted or replaced.
class VZQMatterTable {
  public:
    // The table in `file`; the folder above it is made owner-only when it is missing.
    explicit VZQMatterTable(std::filesystem::path file);
    ~VZQMatterTable();
    VZQMatterTable(const VZQMatterTable&) = delete;
    VZQMatterTable& operator=(const VZQMatterTable&) = delete;

    // $XDG_DATA_HOME (else ~/.local/share), our folder "quorvane", the file "matters.sqlite".
    static std::filesystem::path defaultFile();

    // Every stored record, in the table's order (by `matterID`).
    std::vector<Matter> all();
    // Adds each record, or overwrites every field of the stored one with its `matterID`, all in
    // one transaction. Answers whether it was committed.
    bool put(const std::vector<Matter>& matters);
    // Deletes the record with `matterID` in a transaction of its own.
    bool remove(std::int64_t matterID);
    // Deletes every record in one transaction.
    bool removeAll();

    // False when the file could not be opened or is damaged.
    bool usable();
    // Write transactions committed since the table was opened.
    std::uint64_t commitCount();

  private:
    // Opens the file at the first use; on failure writes the one log line.
    platform::store::Database* database();
    void report(const std::string& what);

    std::mutex mutex_;
    std::filesystem::path file_;
    bool tried_ = false;
    std::unique_ptr<platform::store::Database> db_;
};
