#pragma once

#include <string>
#include <vector>

#include "host/Journal.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/TestEnvironment.h"

namespace qv::test {

// A fresh runtime (root classes and loaded images only) for every test of the model.
class HostTest : public QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        platform::runtime::resetForTesting();
    }
    void TearDown() override {
        QvTest::TearDown();
        platform::runtime::resetForTesting();
    }

    static std::string text(const platform::Value& v) { return v.text() ? *v.text() : "<none>"; }
    static std::vector<std::string> texts(const platform::Value& v) {
        std::vector<std::string> out;
        if (v.list())
            for (const auto& e : *v.list())
                out.push_back(text(e));
        return out;
    }
};

}  // namespace qv::test
