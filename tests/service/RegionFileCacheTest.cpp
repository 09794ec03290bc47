// The region is asked for by every request, so the preferences file is parsed again only when it
// changed on disk; every kind of change is still seen at the next request.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/store/Plist.h"
#include "service/ServiceSettings.h"
#include "tests/service/ServiceTestFixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

struct Change {
    const char* name;
    // Changes the file at `path`, whose stamp was `before`; answers the region it now holds.
    std::function<std::uint64_t(const fs::path& path, const struct stat& before)> apply;
};

std::string regionFile(std::uint64_t region) {
    return platform::plist::toXml(Value(Value::Table{{"VZQServer", Value(region)}}));
}

void setModified(const fs::path& path, timespec modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RegionFileCacheTest : public qv::test::ServiceTest,
                            public ::testing::WithParamInterface<Change> {};

TEST_P(RegionFileCacheTest, TheNextRequestSeesTheChange) {
    const fs::path path = quorvane::settings::preferencesFile();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << regionFile(1);
    // An hour old: a file written just now is not trusted to the cache at all.
    setModified(path, timespec{::time(nullptr) - 3600, 123456789});
    ASSERT_EQ(client().server(), 1u);
    ASSERT_EQ(client().server(), 1u);  // answered from the cache
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const std::uint64_t expected = GetParam().apply(path, before);
    EXPECT_EQ(client().server(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RegionFileCacheTest,
    ::testing::Values(
        // Same inode, same size, same second: only the nanoseconds of the time differ.
        Change{"EditedWithinTheSameSecond",
               [](const fs::path& path, const struct stat& before) -> std::uint64_t {
                   std::ofstream(path, std::ios::binary | std::ios::trunc) << regionFile(2);
                   timespec modified = before.st_mtim;
                   modified.tv_nsec = (modified.tv_nsec + 1) % 1000000000;
                   setModified(path, modified);
                   struct stat after {};
                   EXPECT_EQ(::stat(path.c_str(), &after), 0);
                   EXPECT_EQ(after.st_ino, before.st_ino);
                   EXPECT_EQ(after.st_size, before.st_size);
                   EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                   return 2;
               }},
        // A new inode with the old size and time, renamed over the file.
        Change{"ReplacedWithTheSameSizeAndTime",
               [](const fs::path& path, const struct stat& before) -> std::uint64_t {
                   const fs::path beside = path.string() + ".new";
                   std::ofstream(beside, std::ios::binary) << regionFile(2);
                   setModified(beside, before.st_mtim);
                   fs::rename(beside, path);
                   struct stat after {};
                   EXPECT_EQ(::stat(path.c_str(), &after), 0);
                   EXPECT_NE(after.st_ino, before.st_ino);
                   EXPECT_EQ(after.st_size, before.st_size);
                   EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                   EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                   return 2;
               }},
        Change{"Deleted",
               [](const fs::path& path, const struct stat&) -> std::uint64_t {
                   fs::remove(path);
                   return 0;
               }},
        Change{"SavedThroughTheClient",
               [](const fs::path&, const struct stat&) -> std::uint64_t {
                   VZQApiClioManager::sharedInstance().setServer(0);
                   return 0;
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionFileCacheTest, ADeletedFileIsNotWrittenAgain) {
    const fs::path path = quorvane::settings::preferencesFile();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << regionFile(1);
    ASSERT_EQ(client().server(), 1u);
    fs::remove(path);
    EXPECT_EQ(client().server(), 0u);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
