/*
 * Tests the emulator's communications endpoint directly over the platform's synchronous requests,
 * so the filing tests can rely on it refusing, keeping, listing and paging records the way the
 * service does. SetUp signs in for a bearer token and adds matter 42 and one contact; post and
 * list send with that bearer, and answered checks the transport and status before parsing the
 * body. Tests cover refused records, a kept record and a refused token, filtering by matter, type
 * and received day with a field selection, paging with limits and page tokens, and the forms
 * received_at is written back in.
 */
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
        // A missing response counts as status 0, so the check fails instead of dereferencing it.
        EXPECT_EQ(result.response ? result.response->status : 0, status);
        // Parsing with exceptions off yields a discarded value on a body that is not JSON, so a
        // bad body fails the expectations that follow rather than throwing.
        return json::parse(result.data, nullptr, false);
    }

    // The smallest record the emulator accepts; matter 42 exists because SetUp added it.
    static json valid() {
        return {{"type", "EmailCommunication"},
                {"subject", "s"},
                {"body", "b"},
                {"received_at", "2026-05-01T09:30:00Z"},
                {"matter", {{"id", 42}}},
                {"receivers", json::array()}};
    }

    // GET communications with `query` and the bearer.
    platform::net::Result list(const std::string& query) {
        platform::net::Request request;
        request.url = emulator.origin() + "/api/v4/communications?" + query;
        request.setHeader("Authorization", "Bearer " + token);
        return platform::net::sendSynchronousRequest(request);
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
    // A null value removes the member; any other value replaces it, so one valid() record yields
    // each case.
    auto with = [](const char* member, json value) {
        json data = valid();
        if (value.is_null())
            data.erase(member);
        else
            data[member] = std::move(value);
        return data;
    };
    // Validation failures answer 422 and an unknown matter 404; each answer must carry an error
    // with a text message and type.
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
    // No refused record may have been kept.
    EXPECT_TRUE(qv::test::communications::all(emulator).empty());
}

TEST_F(CommunicationsEmulatorTest, KeepsAnAcceptedRecordUnderANewId) {
    json data = valid();
    data["senders"] = json::array({{{"id", contact}, {"type", "Contact"}}});
    auto result = post(data);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.response->status, 201);
    // Parsed without the lenient flag: a body that is not JSON would throw and fail the test.
    auto id = json::parse(result.data)["data"]["id"];
    ASSERT_TRUE(id.is_number_integer());
    auto stored = qv::test::communications::all(emulator);
    ASSERT_EQ(stored.size(), 1u);
    data["id"] = id;
    // The stored record is the posted data plus its new id.
    EXPECT_EQ(stored[0], data);

    // A refused token gets the OAuth answer, as everywhere at the service.
    token = "not-a-token";
    result = post(valid());
    EXPECT_EQ(result.response->status, 401);
}

TEST_F(CommunicationsEmulatorTest, ListsRecordsByMatterTypeAndReceivedDay) {
    qv::test::communications::addMatter(emulator, 43);
    json other = valid();
    other["matter"]["id"] = 43;
    json phone = valid();
    phone["type"] = "PhoneCommunication";
    auto at = [](const char* receivedAt) {
        json data = valid();
        data["received_at"] = receivedAt;
        return data;
    };
    // Posted in order: id[0] 09:30 on May 1, id[1] on matter 43, id[2] 09:31, id[3] a phone
    // record, id[4] 23:30 on May 1, id[5] 00:30 on May 2; ids are read back from all() in that
    // order.
    for (const json& data : {valid(), other, at("2026-05-01T09:31:00Z"), phone,
                             at("2026-05-01T23:30:00Z"), at("2026-05-02T00:30:00Z")})
        ASSERT_EQ(post(data).response->status, 201);
    std::vector<std::int64_t> id;
    for (const json& record : qv::test::communications::all(emulator))
        id.push_back(record["id"]);
    // Records as the list shows them without `fields`: "id" and "etag".
    auto listed = [](std::vector<std::int64_t> ids) {
        json data = json::array();
        for (std::int64_t one : ids)
            data.push_back({{"id", one}, {"etag", "\"" + std::to_string(one) + "-0\""}});
        return data;
    };

    const std::string filters = "matter_id=42&type=EmailCommunication&received_at=";
    struct Case {
        std::string query;
        int status;
        json data;  // the answer's list, when the status is 200
    };
    // With a Z time the day is the UTC day: 09:30Z gives id[0], id[2] and id[4], leaving out
    // matter 43 and the phone record; with +02:00, 23:30Z falls outside; with -08:00, 00:30Z on
    // May 2 falls inside.
    const std::vector<Case> cases = {
        {filters + "2026-05-01T09%3A30%3A00Z&fields=id%2Csubject%2Creceived_at", 200,
         json::array({{{"id", id[0]},
                       {"etag", "\"" + std::to_string(id[0]) + "-0\""},
                       {"subject", "s"},
                       {"received_at", "2026-05-01T09:30:00Z"}},
                      {{"id", id[2]},
                       {"etag", "\"" + std::to_string(id[2]) + "-0\""},
                       {"subject", "s"},
                       {"received_at", "2026-05-01T09:31:00Z"}},
                      {{"id", id[4]},
                       {"etag", "\"" + std::to_string(id[4]) + "-0\""},
                       {"subject", "s"},
                       {"received_at", "2026-05-01T23:30:00Z"}}})},
        // The day in the offset the date-time is written with: 2026-04-30T22:00Z to
        // 2026-05-01T22:00Z, and 2026-05-01T08:00Z to 2026-05-02T08:00Z.
        {filters + "2026-05-01T11%3A30%3A00%2B02%3A00", 200, listed({id[0], id[2]})},
        {filters + "2026-05-01T20%3A00%3A00-08%3A00", 200, listed({id[0], id[2], id[4], id[5]})},
        {filters + "2026-05-02T09%3A30%3A00Z", 200, listed({id[5]})},
        {filters + "2026-05-03T09%3A30%3A00Z", 200, json::array()},
        // A nested resource without braces: only its own "id" and "etag".
        {filters + "2026-05-02T09%3A30%3A00Z&fields=matter", 200,
         json::array({{{"id", id[5]},
                       {"etag", "\"" + std::to_string(id[5]) + "-0\""},
                       {"matter", {{"id", 42}, {"etag", "\"42-0\""}}}}})},
        {filters + "2026-05-01T09%3A30%3A00Z&fields=id%2Cnot_a_member", 400, json()},
        {filters + "yesterday", 400, json()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto answer = answered(list(c.query), c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer["data"], c.data);
            // The count is the number of matches, and a list this short has no next page.
            EXPECT_EQ(answer["meta"]["records"], c.data.size());
            EXPECT_FALSE(answer["meta"]["paging"].contains("next"));
        } else {
            EXPECT_TRUE(answer["error"]["message"].is_string());
        }
    }
}

TEST_F(CommunicationsEmulatorTest, PagesTheDayLikeTheService) {
    std::vector<json> added;
    // 450 records are added straight to the emulator, skipping the POST validation, and their ids
    // kept in order.
    for (int i = 0; i < 450; ++i) {
        json data = valid();
        data["subject"] = "n" + std::to_string(i);
        data["id"] = qv::test::communications::add(emulator, data);
        added.push_back(data["id"]);
    }
    const std::string day =
        "matter_id=42&type=EmailCommunication&received_at=2026-05-01T09%3A30%3A00Z";

    // The default page is 200 records; each next page is an absolute address on the service.
    std::vector<json> seen;
    std::vector<std::size_t> sizes;
    std::string address = emulator.origin() + "/api/v4/communications?" + day;
    // At most five pages are followed; each reports all 450 matches and has a previous link only
    // after the first.
    for (int page = 0; page < 5 && !address.empty(); ++page) {
        platform::net::Request request;
        request.url = address;
        request.setHeader("Authorization", "Bearer " + token);
        json answer = answered(platform::net::sendSynchronousRequest(request), 200);
        EXPECT_EQ(answer["meta"]["records"], 450);
        EXPECT_EQ(answer["meta"]["paging"].contains("previous"), page > 0);
        sizes.push_back(answer["data"].size());
        for (const json& record : answer["data"])
            seen.push_back(record["id"]);
        const json& next = answer["meta"]["paging"].value("next", json());
        address = next.is_string() ? next.get<std::string>() : std::string();
        if (!address.empty()) {
            EXPECT_EQ(address.rfind(emulator.origin() + "/api/v4/communications?", 0), 0u);
        }
    }
    // 450 records at the default 200 a page give pages of 200, 200 and 50, in the order added.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(seen, added);

    struct Case {
        const char* limit;
        int status;
        std::size_t records;
    };
    // Limits from 1 to 200 are accepted and, with 450 matches, always leave a next page; 0, 201, a
    // negative or a word answer 400 with ArgumentError.
    for (const Case& c : {Case{"1", 200, 1}, Case{"200", 200, 200}, Case{"0", 400, 0},
                          Case{"201", 400, 0}, Case{"-1", 400, 0}, Case{"ten", 400, 0}}) {
        SCOPED_TRACE(c.limit);
        auto answer = answered(list(day + "&limit=" + c.limit), c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer["data"].size(), c.records);
            EXPECT_TRUE(answer["meta"]["paging"]["next"].is_string());
        } else {
            EXPECT_EQ(answer["error"]["type"], "ArgumentError");
        }
    }
    // A page token the emulator did not hand out is refused with 400.
    answered(list(day + "&page_token=elsewhere"), 400);
}

TEST_F(CommunicationsEmulatorTest, WritesReceivedAtBackInTheFormItIsTold) {
    ASSERT_EQ(post(valid()).response->status, 201);
    using Form = qv::test::communications::ReceivedAtForm;
    const std::string query =
        "matter_id=42&received_at=2026-05-01T09%3A30%3A00Z&fields=received_at";
    // The same instant in each form: 09:30Z is 01:30 at -08:00, with milliseconds, or exactly as
    // posted.
    for (const auto& [form, written] : std::vector<std::pair<Form, std::string>>{
             {Form::WithOffset, "2026-05-01T01:30:00-08:00"},
             {Form::WithFractions, "2026-05-01T09:30:00.000Z"},
             {Form::AsPosted, "2026-05-01T09:30:00Z"}}) {
        SCOPED_TRACE(written);
        qv::test::communications::setReceivedAtForm(emulator, form);
        auto answer = answered(list(query), 200);
        ASSERT_EQ(answer["data"].size(), 1u);
        EXPECT_EQ(answer["data"][0]["received_at"], written);
    }
}

}  // namespace
