#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace qv::test {

// The process-wide test set-up: a temporary home (HOME, the data folder below it), a settings
// file of its own, the user-defaults file in that home, and the in-memory credential store.
class TestEnvironment : public testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    static const std::filesystem::path& root();
};

// Base fixture: every test starts with an empty home, no setting overrides, time scale 1,
// an empty in-memory credential store and an empty main queue.
class QvTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The temporary home of this test ($HOME).
    const std::filesystem::path& home() const { return home_; }
    // ~/Library/Mail
    std::filesystem::path mailFolder() const { return home_ / "Library" / "Mail"; }

  private:
    std::filesystem::path home_;
};

// The 15-second retry pauses pass at `scale`; every other delay and time-out keeps its length,
// so that a slow build never meets a shortened time-out. Undone at the end of the test.
void shortenRetryPauses(double scale);

}  // namespace qv::test
