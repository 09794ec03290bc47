#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/Net.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"

using nlohmann::json;

namespace {

// The emulator refuses what the service refuses, so that the filing tests see real refusals.
class CommunicationsEmulatorTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        token = signIn().accessToken;
        qv::test::communications::addMatter(emulator, 42);
        contact = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
    }

    platform::net::Result post(const json& data) {
        platform::net::Request request;
        request.method = "POST";
        request.url = emulator.origin() + "/api/v4/communications";
        request.setHeader("Authorization", "Bearer " + token);
        request.setHeader("Content-Type", "application/json");
        request.body = json{{"data", data}}.dump();
        return platform::net::sendSynchronousRequest(request);
    }

    // The answer as JSON, once it is seen to have come with `status`.
    static json answered(const platform::net::Result& result, int status) {
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.response ? result.response->status : 0, status);
        return json::parse(result.data, nullptr, false);
    }

    static json valid() {
        return {{"type", "EmailCommunication"},
                {"subject", "s"},
                {"body", "b"},
                {"received_at", "2026-05-01T09:30:00Z"},
                {"matter", {{"id", 42}}},
                {"receivers", json::array()}};
    }

    std::string token;
    std::int64_t contact = 0;
};

TEST_F(CommunicationsEmulatorTest, RefusesRecordsTheServiceRefuses) {
    struct Case {
        const char* what;
        json data;
        int status;
    };
    auto with = [](const char* member, json value) {
        json data = valid();
        if (value.is_null())
            data.erase(member);
        else
            data[member] = std::move(value);
        return data;
    };
    const std::vector<Case> cases = {
        {"no received_at, only the old date",
         [&] {
             json d = with("received_at", nullptr);
             d["date"] = "2026-05-01";
             return d;
         }(),
         422},
        {"received_at without a time", with("received_at", "2026-05-01"), 422},
        {"unknown matter", with("matter", {{"id", 43}}), 404},
        {"no body", with("body", nullptr), 422},
        {"no subject", with("subject", nullptr), 422},
        {"unknown contact", with("senders", json::array({{{"id", 999}, {"type", "Contact"}}})),
         422},
        {"contact id as text",
         with("senders", json::array({{{"id", "1000001"}, {"type", "Contact"}}})), 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = answered(post(c.data), c.status);
        EXPECT_TRUE(answer["error"]["message"].is_string());
        EXPECT_TRUE(answer["error"]["type"].is_string());
    }
    EXPECT_TRUE(qv::test::communications::all(emulator).empty());
}

TEST_F(CommunicationsEmulatorTest, KeepsAnAcceptedRecordUnderANewId) {
    json data = valid();
    data["senders"] = json::array({{{"id", contact}, {"type", "Contact"}}});
    auto result = post(data);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.response->status, 201);
    auto id = json::parse(result.data)["data"]["id"];
    ASSERT_TRUE(id.is_number_integer());
    auto stored = qv::test::communications::all(emulator);
    ASSERT_EQ(stored.size(), 1u);
    data["id"] = id;
    EXPECT_EQ(stored[0], data);

    // A refused token gets the OAuth answer, as everywhere at the service.
    token = "not-a-token";
    result = post(valid());
    EXPECT_EQ(result.response->status, 401);
}

TEST_F(CommunicationsEmulatorTest, ListsRecordsByMatterTypeAndReceivedMoment) {
    qv::test::communications::addMatter(emulator, 43);
    json other = valid();
    other["matter"]["id"] = 43;
    json later = valid();
    later["received_at"] = "2026-05-01T09:31:00Z";
    json phone = valid();
    phone["type"] = "PhoneCommunication";
    for (const json& data : {valid(), other, later, phone})
        ASSERT_EQ(post(data).response->status, 201);
    const std::int64_t first = qv::test::communications::all(emulator)[0]["id"];

    auto list = [&](const std::string& query) {
        platform::net::Request request;
        request.url = emulator.origin() + "/api/v4/communications?" + query;
        request.setHeader("Authorization", "Bearer " + token);
        return platform::net::sendSynchronousRequest(request);
    };
    const std::string filters = "matter_id=42&type=EmailCommunication&received_at=";
    struct Case {
        std::string query;
        int status;
        json data;  // the answer's list, when the status is 200
    };
    const std::vector<Case> cases = {
        {filters + "2026-05-01T09%3A30%3A00Z&fields=id%2Csubject%2Creceived_at", 200,
         json::array({{{"id", first},
                       {"etag", "\"" + std::to_string(first) + "-0\""},
                       {"subject", "s"},
                       {"received_at", "2026-05-01T09:30:00Z"}}})},
        // The same instant written with an offset.
        {filters + "2026-05-01T11%3A30%3A00%2B02%3A00&fields=id", 200,
         json::array({{{"id", first}, {"etag", "\"" + std::to_string(first) + "-0\""}}})},
        // Without fields: only id and etag; a nested resource without braces likewise.
        {filters + "2026-05-01T09%3A30%3A00Z", 200,
         json::array({{{"id", first}, {"etag", "\"" + std::to_string(first) + "-0\""}}})},
        {filters + "2026-05-01T09%3A30%3A00Z&fields=matter", 200,
         json::array({{{"id", first},
                       {"etag", "\"" + std::to_string(first) + "-0\""},
                       {"matter", {{"id", 42}, {"etag", "\"42-0\""}}}}})},
        {filters + "2026-05-02T09%3A30%3A00Z&fields=id", 200, json::array()},
        {filters + "2026-05-01T09%3A30%3A00Z&fields=id%2Cnot_a_member", 400, json()},
        {filters + "yesterday", 400, json()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto answer = answered(list(c.query), c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer["data"], c.data);
            EXPECT_EQ(answer["meta"]["records"], c.data.size());
        } else {
            EXPECT_TRUE(answer["error"]["message"].is_string());
        }
    }
}

}  // namespace
