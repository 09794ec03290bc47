#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Emulator.h"

// The emulator's folders, for tests that set up or inspect them. Folders live in
// state()["folders"]: "records" (a list, in the order the service lists them) of
// {"id", "name", "matter_id", "parent": {"type", "id"}}, and "next_id".
namespace qv::test::folders {

struct Folder {
    std::int64_t id = 0;
    std::string name;
    std::int64_t matterID = 0;
};

// Adds a folder directly under the matter; answers its identifier.
std::int64_t add(Emulator& emulator, std::int64_t matterID, const std::string& name);
std::vector<Folder> all(Emulator& emulator);
std::optional<Folder> find(Emulator& emulator, std::int64_t id);

}  // namespace qv::test::folders
