#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alert.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/emulator/DocumentsModule.h"
#include "tests/support/emulator/FoldersModule.h"

namespace qv::test {

// A signed-in service layer with what the folder, document and batch tests share: attachment
// files in the mail client's attachment folders, compose attachment objects, the log and the
// delays that were asked for.
class UploadTest : public ServiceTest {
  protected:
    static constexpr std::int64_t kMatter = 4242;

  public:
    static constexpr std::int64_t matter() { return kMatter; }

  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        signIn();
    }

    void TearDown() override {
        platform::clock::setObserver({});
        ServiceTest::TearDown();
    }

    // Writes an attachment file and answers its entry: the "file" address without escapes.
    std::string attachmentFile(const std::string& name, const std::string& bytes,
                               const std::string& part = "2") {
        const auto folder = mailFolder() / "V10" / "Attachments" / std::to_string(++files_) / part;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return "file://" + (folder / name).string();
    }

    static std::string readAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Pauses pass at once and time-outs stay real, so a test sees every product second that
    // was asked for without waiting for it.
    void recordDelays() {
        platform::clock::setObserver([this](double seconds) {
            std::lock_guard lock(delaysMutex_);
            delays_.push_back(seconds);
        });
        platform::clock::setScaleRule([](double seconds) { return seconds >= 60 ? 1.0 : 1e-6; });
    }
    // The pauses asked for: every delay but the requests' 60-second time-outs.
    std::vector<double> pauses() const {
        std::lock_guard lock(delaysMutex_);
        std::vector<double> out;
        for (double d : delays_) {
            if (d != 60)
                out.push_back(d);
        }
        return out;
    }

    // A compose attachment object: "_filename", and its data through `currentData`, or only
    // through `dataForAccessLevel:` (which keeps the level it was asked for), or none at all.
    enum class Data { Current, ForAccessLevel, None };
    static platform::Value::ObjectRef composeAttachment(const std::optional<std::string>& filename,
                                                        const std::optional<std::string>& bytes,
                                                        Data data = Data::Current) {
        namespace rt = platform::runtime;
        // Defined again when a runtime reset has dropped them.
        if (!rt::NSClassFromString("QvTestComposeAttachment")) {
            auto dataOf = [](const rt::ObjectRef& self, const std::string&,
                             const platform::Value::List& args) -> platform::Value {
                if (!args.empty())
                    self->store("_askedLevel", args[0]);
                const platform::Value bytes = self->storedValue("_testBytes");
                return bytes.isNil() ? platform::Value() : rt::makeData(*bytes.bytes());
            };
            auto base = rt::NSClassFromString("NSObject");
            auto none = rt::defineClass("QvTestAttachmentWithoutData", base);
            auto level = rt::defineClass("QvTestAttachment", base);
            auto current = rt::defineClass("QvTestComposeAttachment", level);
            EXPECT_TRUE(none && level && current);
            rt::class_addMethod(level, "dataForAccessLevel:", rt::makeImplementation(dataOf),
                                "@24@0:8q16");
            rt::class_addMethod(current, "currentData", rt::makeImplementation(dataOf), "@16@0:8");
        }
        const char* name = data == Data::Current          ? "QvTestComposeAttachment"
                           : data == Data::ForAccessLevel ? "QvTestAttachment"
                                                          : "QvTestAttachmentWithoutData";
        auto object = rt::createInstance(rt::NSClassFromString(name));
        if (filename)
            object->store("_filename", *filename);
        if (bytes)
            object->store("_testBytes", platform::Bytes(bytes->begin(), bytes->end()));
        return object;
    }

    // The document web address of the current region for a document.
    std::string downloadAddress(std::int64_t id) const {
        return *client().docsBaseLink() + std::to_string(id) + "/download";
    }

    std::vector<std::string> alertMessages() const {
        std::vector<std::string> out;
        for (const auto& alert : platform::ui::driver::shownAlerts())
            out.push_back(alert.messageText);
        return out;
    }

    platform::log::Capture log;

  private:
    int files_ = 0;
    mutable std::mutex delaysMutex_;
    std::vector<double> delays_;
};

}  // namespace qv::test
