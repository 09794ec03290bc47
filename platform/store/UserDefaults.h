#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Value.h"

// The user-defaults store of the host process: a property list of the host application
// (QUORVANE_DEFAULTS_FILE, else ~/Library/Preferences/<host identifier>.plist). Thread-safe.
namespace platform {

class UserDefaults {
  public:
    static UserDefaults& standard();

    std::optional<Value> object(const std::string& key);
    void set(const std::string& key, Value value);
    void remove(const std::string& key);
    // Writes the store to disk now; answers whether the write succeeded. A file that was there
    // but not read at the load is never written over (logged).
    [[nodiscard]] bool synchronize();

    // Test hook: forget what is in memory and read the file at `path` from now on.
    void resetForTesting(std::filesystem::path path);

  private:
    UserDefaults();
    void loadLocked();

    std::mutex mutex_;
    std::filesystem::path path_;
    Value::Table values_;
    bool loaded_ = false;
    bool unread_ = false;  // the file was there at the load but not read
};

}  // namespace platform
