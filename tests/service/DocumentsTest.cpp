/*
 * Tests how an attachment is uploaded as a document in three requests. A POST creates the document
 * and answers with a storage address and upload headers, a PUT sends the bytes there, and a PATCH
 * marks the latest version fully uploaded; after that the client returns the document's download
 * address. The fixture adds a folder for each test, runs each upload on a worker through onWorker,
 * and counts the PUT and PATCH requests the emulator recorded. Parameterised tables cover file
 * names that need escaping, answers that end the upload at each step, and attachment files that
 * cannot be read as regular files.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/store/Settings.h"
#include "tests/service/RecordIdentifiers.h"
#include "tests/service/UploadTestSupport.h"
#include "tests/support/SharedFixtures.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::RecordedRequest;
using qv::test::Reply;
using testing::HasSubstr;
using testing::StartsWith;
namespace documents = qv::test::documents;
namespace folders = qv::test::folders;

namespace {

// Creation target asking back the id and, of the latest version, uuid, put_url and put_headers,
// with the braces percent-encoded.
constexpr const char* kCreationTarget =
    "/api/v4/documents?fields=id,latest_document_version%7Buuid,put_url,put_headers%7D";

class DocumentsTest : public qv::test::UploadTest {
  protected:
    // Each test uploads into a new folder named "Email Attachment" under kMatter.
    void SetUp() override {
        UploadTest::SetUp();
        folder = folders::add(emulator, kMatter, "Email Attachment");
    }

    // Returns the download address, or nullopt when any step fails. The lambda captures entry by
    // reference, so it relies on onWorker returning only after the call has finished.
    std::optional<std::string> upload(const std::string& entry) {
        return onWorker<std::optional<std::string>>(
            [&] { return client().uploadAttachment(entry, kMatter, nlohmann::json(folder)); });
    }
    std::optional<std::string> uploadOutgoing(const platform::Value::ObjectRef& attachment) {
        return onWorker<std::optional<std::string>>([&] {
            return client().uploadOutgoingAttachment(attachment, kMatter, nlohmann::json(folder));
        });
    }

    // Storage PUTs and document PATCHes are matched by wildcard because the storage key and the
    // document id vary.
    std::size_t puts() const { return emulator.count("PUT", "/storage/*"); }
    std::size_t markings() const { return emulator.count("PATCH", "/api/v4/documents/*"); }
    // The first recorded storage PUT; at() throws when none was sent.
    RecordedRequest put() const { return emulator.requests("PUT", "/storage/*").at(0); }

    std::int64_t folder = 0;
};

TEST_F(DocumentsTest, ReceivedFileGoesUpInThreeSteps) {
    // The bytes include a NUL, 0x01 and 0xff, so the explicit length 21 keeps the string from
    // ending at the NUL. The stored document must hold all 21 bytes unchanged.
    const std::string bytes("%PDF-1.7\r\n\0\x01\xff binary\n", 21);
    const std::string entry = attachmentFile("Report Q1 (final).pdf", bytes);

    auto address = upload(entry);

    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    const auto& document = all[0];
    EXPECT_EQ(address, downloadAddress(document.id));
    EXPECT_EQ(document.name, "Report Q1 (final).pdf");
    EXPECT_EQ(document.folderId, folder);
    EXPECT_EQ(document.bytes, bytes);
    EXPECT_TRUE(document.fullyUploaded);

    auto sent = emulator.requests();
    ASSERT_EQ(sent.size(), 3u);
    const auto& creation = sent[0];
    EXPECT_EQ(creation.method, "POST");
    EXPECT_EQ(creation.target, kCreationTarget);
    EXPECT_EQ(creation.header("Authorization"), client().bearer());
    EXPECT_EQ(creation.header("Content-Type"), "application/json");
    EXPECT_EQ(creation.json(),
              (nlohmann::json{{"data",
                               {{"name", "Report Q1 (final).pdf"},
                                {"parent", {{"type", "Folder"}, {"id", folder}}}}}}));

    // The bytes go to storage with the encryption header from the creation answer and a content
    // type taken from the .pdf name. Neither Authorization nor Accept goes to storage.
    const auto& bytesUpload = sent[1];
    EXPECT_EQ(bytesUpload.method, "PUT");
    EXPECT_EQ(bytesUpload.header("x-amz-server-side-encryption"), "AES256");
    EXPECT_EQ(bytesUpload.header("Content-Type"), "application/pdf");
    EXPECT_FALSE(bytesUpload.hasHeader("Authorization"));
    EXPECT_FALSE(bytesUpload.hasHeader("Accept"));

    // The marking targets the created document's id and asks back only fully_uploaded of its
    // latest version.
    const auto& marking = sent[2];
    EXPECT_EQ(marking.method, "PATCH");
    EXPECT_EQ(marking.target, "/api/v4/documents/" + std::to_string(document.id) +
                                  "?fields=id,latest_document_version%7Bfully_uploaded%7D");
    EXPECT_EQ(marking.header("Authorization"), client().bearer());
    EXPECT_EQ(marking.header("Content-Type"), "application/json");
    // The service's own sample sends the text "true", not the literal.
    EXPECT_EQ(marking.json(),
              (nlohmann::json{{"data", {{"uuid", document.uuid}, {"fully_uploaded", "true"}}}}));
}

// Names that an address would have to escape reach the right file and the right document.
struct NameCase {
    const char* label;
    std::string fileName;
    // Path below the shared fixtures' stored attachments; empty means the test writes its own
    // bytes.
    std::string fixture;  // a real attachment file to copy, or none

    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class AttachmentFileNames : public DocumentsTest, public testing::WithParamInterface<NameCase> {};

// A case that names a fixture is skipped unless the shared fixtures are present, and then uses the
// real attachment's bytes. For "a%41.pdf", a second unescaping would turn %41 into "A" and open
// the neighbouring "aA.pdf", so a wrong read would show in the stored bytes.
TEST_P(AttachmentFileNames, NameTheDocumentAndTheFileRead) {
    std::string bytes = "bytes of " + GetParam().fileName;
    if (!GetParam().fixture.empty()) {
        QV_REQUIRE_SHARED_FIXTURES();
        bytes = readAll((qv::test::sharedFixturesFolder() / "stored-messages" / "Attachments" /
                         GetParam().fixture)
                            .string());
    }
    ASSERT_FALSE(bytes.empty());
    const std::string entry = attachmentFile(GetParam().fileName, bytes);
    // A neighbour whose name the entry would spell after a second unescaping.
    const std::filesystem::path path = entry.substr(std::string("file://").size());
    std::ofstream(path.parent_path() / "aA.pdf") << "the wrong file";

    auto address = upload(entry);

    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, GetParam().fileName);
    EXPECT_EQ(all[0].bytes, bytes);
    EXPECT_EQ(address, downloadAddress(all[0].id));
}

// The labels name the instantiated cases, so each one appears by its label in the test output.
INSTANTIATE_TEST_SUITE_P(
    Table, AttachmentFileNames,
    testing::Values(NameCase{"BlanksAndBrackets", "Report Q1 (final).pdf", ""},
                    NameCase{"PercentSign", "100% done.pdf", ""},
                    NameCase{"PercentEscapeLookalike", "a%41.pdf", ""},
                    NameCase{"HashAndQuestionMark", "notes #2?.txt", ""},
                    NameCase{"Umlaut", "Tübingen.pdf", "207046/2/Tübingen.pdf"},
                    NameCase{"Japanese", "7.10_第2回研究会.pdf", "465622/2/7.10_第2回研究会.pdf"}),
    [](const auto& info) { return std::string(info.param.label); });

// A document-creation answer or a later answer that ends the upload early, and what was sent.
struct FailureCase {
    // arrange queues the answers before the upload. bytesSent and marked say whether a PUT and a
    // PATCH must follow the creation.
    const char* label;
    std::function<void(Emulator&)> arrange;
    bool bytesSent;
    bool marked;
    const char* logStart;  // a line that begins so, or none

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

class UploadFailures : public DocumentsTest, public testing::WithParamInterface<FailureCase> {};

// Every case still sends exactly one creation POST. The flags say how far the upload got, and a
// case without logStart may log nothing at all.
TEST_P(UploadFailures, GiveNoAddress) {
    GetParam().arrange(emulator);
    const std::string entry = attachmentFile("a.pdf", "bytes");

    EXPECT_EQ(upload(entry), std::nullopt);

    EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 1u);
    EXPECT_EQ(puts(), GetParam().bytesSent ? 1u : 0u);
    EXPECT_EQ(markings(), GetParam().marked ? 1u : 0u);
    if (GetParam().logStart) {
        EXPECT_THAT(log.lines(), testing::Contains(StartsWith(GetParam().logStart)));
    } else {
        EXPECT_THAT(log.lines(), testing::IsEmpty());
    }
}

// A creation answer with a version whose members are given, on the emulator's storage.
std::function<void(Emulator&)> creationAnswer(nlohmann::json data) {
    // A put_url of "storage" is replaced by an address on the emulator's own storage route, which
    // is known only once the emulator runs; any other put_url is kept as given.
    return [data](Emulator& e) {
        nlohmann::json answer = data;
        if (answer.contains("latest_document_version") &&
            answer["latest_document_version"].value("put_url", "") == "storage") {
            answer["latest_document_version"]["put_url"] =
                e.origin() + "/storage/quorvane-documents/unknown?X-Amz-Signature=0";
        }
        // Answers the next creation with status 201 and the given data object.
        e.addFault("POST", "/api/v4/documents", Fault{Reply::json({{"data", answer}}, 201)});
    };
}

// Failures before the PUT (refused creation, missing data, version or address, or an address that
// does not parse) send no bytes. A missing uuid or document id still sends the bytes but skips the
// marking and logs an upload error. A refused marking, or one whose answer has no id, counts as
// marked but gives no address.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadFailures,
    testing::Values(
        FailureCase{"CreationRefused",
                    [](Emulator& e) {
                        e.addFault("POST", "/api/v4/documents",
                                   Fault{Reply::apiError(422, "ArgumentError", "name is invalid")});
                    },
                    false, false, "Error: "},
        FailureCase{
            "AnswerWithoutData",
            [](Emulator& e) {
                e.addFault("POST", "/api/v4/documents", Fault{Reply::json({{"id", 1}}, 201)});
            },
            false, false, nullptr},
        FailureCase{"AnswerWithoutVersion", creationAnswer({{"id", 9001}}), false, false, nullptr},
        FailureCase{"VersionWithoutAddress",
                    creationAnswer({{"id", 9001}, {"latest_document_version", {{"uuid", "u-1"}}}}),
                    false, false, nullptr},
        FailureCase{"AddressThatIsNoAddress",
                    creationAnswer({{"id", 9001},
                                    {"latest_document_version",
                                     {{"uuid", "u-1"}, {"put_url", "http://127.0.0.1/a b"}}}}),
                    false, false, nullptr},
        // The bytes go out all the same; only the marking is left out.
        FailureCase{
            "VersionWithoutUuid",
            creationAnswer({{"id", 9001}, {"latest_document_version", {{"put_url", "storage"}}}}),
            true, false, "Error uploading file \"file://"},
        FailureCase{"DocumentWithoutId",
                    creationAnswer({{"latest_document_version",
                                     {{"uuid", "u-1"}, {"put_url", "storage"}}}}),
                    true, false, "Error uploading file \"file://"},
        FailureCase{"MarkingRefused",
                    [](Emulator& e) {
                        e.addFault("PATCH", "/api/v4/documents/*",
                                   Fault{Reply::apiError(422, "UploadNotFoundError",
                                                         "The upload could not be found.")});
                    },
                    true, true, "Error: "},
        FailureCase{"MarkingAnswerWithoutId",
                    [](Emulator& e) {
                        e.addFault("PATCH", "/api/v4/documents/*",
                                   Fault{Reply::json({{"data", nlohmann::json::object()}})});
                    },
                    true, true, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Only identifiers that the shared table flags as naming a record give an address built from
// docsBaseLink; all others give none. Faults are cleared each round so that only this case's
// marking answer applies.
TEST_F(DocumentsTest, ADocumentCountsOnlyWhenTheMarkingNamesItByAnIdentifier) {
    for (const auto& c : qv::test::recordIdentifierCases()) {
        SCOPED_TRACE(c.id);
        emulator.clearFaults();
        emulator.addFault("PATCH", "/api/v4/documents/*",
                          Fault{Reply::json({{"data", {{"id", nlohmann::json::parse(c.id)}}}})});
        const std::optional<std::string> expected =
            c.names ? std::optional<std::string>(*client().docsBaseLink() + "42/download")
                    : std::nullopt;
        EXPECT_EQ(upload(attachmentFile("a.pdf", "bytes")), expected);
    }
}

// A 403 on the bytes is logged in the platform's long error form but does not end the upload.
// Because the emulator is set to accept the marking anyway, the address is still returned.
TEST_F(DocumentsTest, RefusedBytesAreLoggedAndTheMarkingDecides) {
    emulator.addFault(
        "PUT", "/storage/*",
        Fault{Reply(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml")});
    documents::acceptMarkingWithoutBytes(emulator);
    const std::string entry = attachmentFile("refused.pdf", "bytes");

    auto address = upload(entry);

    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(address, downloadAddress(all[0].id));
    EXPECT_EQ(markings(), 1u);
    // The platform's long form of the error: domain, code and text.
    EXPECT_THAT(log.lines(), testing::ElementsAre(AllOf(StartsWith("Error uploading file \"" +
                                                                   entry + "\": Error Domain="),
                                                        HasSubstr("(403)"))));
}

// Without acceptMarkingWithoutBytes the marking of a document that received no bytes gets no
// usable answer, so the upload returns no address even though the marking was sent.
TEST_F(DocumentsTest, MarkingWithoutArrivedBytesFailsAsTheServiceDoes) {
    emulator.addFault("PUT", "/storage/*", Fault{Reply(403, "", "application/xml")});
    EXPECT_EQ(upload(attachmentFile("refused.pdf", "bytes")), std::nullopt);
    EXPECT_EQ(markings(), 1u);
}

// An attachment file that cannot be read as a regular file: how it is spoiled.
struct UnreadableCase {
    const char* label;
    // Receives the attachment's path and the home folder, where targets outside the mail folder
    // are placed.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& home)> spoil;
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }
};

class UnreadableAttachmentFiles : public DocumentsTest,
                                  public testing::WithParamInterface<UnreadableCase> {};

// Requests are cleared after the file is created, so only what the upload itself sends is checked:
// no request and no document.
TEST_P(UnreadableAttachmentFiles, FailBeforeAnythingIsSent) {
    const std::string entry = attachmentFile("gone.pdf", "bytes");
    const std::filesystem::path file = entry.substr(std::string("file://").size());
    GetParam().spoil(file, home());
    emulator.clearRequests();

    EXPECT_EQ(upload(entry), std::nullopt);

    EXPECT_TRUE(documents::all(emulator).empty());
    EXPECT_TRUE(emulator.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableAttachmentFiles,
    testing::Values(UnreadableCase{"Deleted", [](const auto& file,
                                                 const auto&) { std::filesystem::remove(file); }},
                    UnreadableCase{"NamedPipe",
                                   [](const auto& file, const auto&) {
                                       std::filesystem::remove(file);
                                       // The file is replaced by a named pipe with the same path;
                                       // mkfifo must return 0 for the case to mean anything.
                                       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                                   }},
                    UnreadableCase{"LinkOutOfTheMailFolder",
                                   [](const auto& file, const auto& home) {
                                       std::ofstream(home / "outside.pdf") << "not for upload";
                                       std::filesystem::remove(file);
                                       // Same name and place, but the link resolves to a file
                                       // outside the mail folder.
                                       std::filesystem::create_symlink(home / "outside.pdf", file);
                                   }},
                    UnreadableCase{"FolderLinkOutOfTheMailFolder",
                                   [](const auto& file, const auto& home) {
                                       // The folder swapped for a link to one outside that
                                       // holds a file of the same name.
                                       const auto outside = home / "outside folder";
                                       std::filesystem::create_directories(outside);
                                       std::ofstream(outside / file.filename()) << "not for upload";
                                       std::filesystem::remove_all(file.parent_path());
                                       // The attachment's folder becomes a link to the outside
                                       // folder, so the same path now resolves outside.
                                       std::filesystem::create_directory_symlink(
                                           outside, file.parent_path());
                                   }},
                    UnreadableCase{"Folder",
                                   [](const auto& file, const auto&) {
                                       std::filesystem::remove(file);
                                       // A folder with the file's name takes its place.
                                       std::filesystem::create_directory(file);
                                   }},
                    UnreadableCase{"Unreadable",
                                   [](const auto& file, const auto&) {
                                       // Root reads every file whatever its mode: take reading away
                                       // through a link that is left dangling instead.
                                       std::filesystem::remove(file);
                                       std::filesystem::create_symlink(file.string() + ".missing",
                                                                       file);
                                   }}),
    [](const auto& info) { return std::string(info.param.label); });

// Both a null value and an empty array of put headers leave only the client's own User-Agent and
// Accept-Language on the PUT. No content type, encryption header, Authorization or Accept is
// added.
TEST_F(DocumentsTest, WithoutUploadHeadersOnlyTheClientsOwnAreSent) {
    for (const nlohmann::json& headers : {nlohmann::json(), nlohmann::json::array()}) {
        SCOPED_TRACE(headers.dump());
        emulator.clearRequests();
        documents::setPutHeaders(emulator, headers);
        EXPECT_TRUE(upload(attachmentFile("plain.txt", "text")));
        auto sent = put();
        EXPECT_TRUE(sent.hasHeader("User-Agent"));
        EXPECT_TRUE(sent.hasHeader("Accept-Language"));
        for (const char* name :
             {"Content-Type", "x-amz-server-side-encryption", "Authorization", "Accept"}) {
            EXPECT_FALSE(sent.hasHeader(name)) << name;
        }
    }
}

TEST_F(DocumentsTest, UploadHeadersThatCouldInjectHeadersAreNotSent) {
    // Headers whose name or value holds CR/LF, NUL or tab are dropped, and each one is logged in
    // order, with a newline in a name shown as \x0A. The injected text never reaches the logs. The
    // other headers are sent.
    documents::setUnsignedPutHeaders(emulator,
                                     {{{"name", "X-Note"}, {"value", "a\r\nX-Injected: yes"}},
                                      {{"name", "Bad\nName"}, {"value", "v"}},
                                      {{"name", "X-Nul"}, {"value", std::string("a\0b", 3)}},
                                      {{"name", "X-Tab"}, {"value", "a\tb"}},
                                      {{"name", "X-Kept"}, {"value", "first"}},
                                      {{"name", "x-kept"}, {"value", "second"}}});

    auto address = upload(attachmentFile("a.pdf", "bytes"));

    EXPECT_TRUE(address);
    auto sent = put();
    for (const char* name : {"X-Note", "X-Injected", "X-Nul", "X-Tab", "Name"})
        EXPECT_FALSE(sent.hasHeader(name)) << name;
    // A later header of the same name replaces the earlier one.
    EXPECT_EQ(sent.header("X-Kept"), "second");
    // The encryption header still goes out next to the headers that passed.
    EXPECT_EQ(sent.header("x-amz-server-side-encryption"), "AES256");
    EXPECT_THAT(log.lines(),
                testing::ElementsAre(StartsWith("Upload header \"X-Note\" not sent"),
                                     StartsWith("Upload header \"Bad\\x0AName\" not sent"),
                                     StartsWith("Upload header \"X-Nul\" not sent"),
                                     StartsWith("Upload header \"X-Tab\" not sent")));
    for (const auto& line : log.lines())
        EXPECT_THAT(line, Not(HasSubstr("Injected")));
}

TEST_F(DocumentsTest, DownloadAddressEndsWithTheMarkedDocument) {
    // The address is the origin followed by /iris/documents/<id>/download; here the id is 987.
    documents::setNextId(emulator, 987);
    auto address = upload(attachmentFile("a.pdf", "bytes"));
    EXPECT_EQ(address, emulator.origin() + "/iris/documents/987/download");
}

TEST_F(DocumentsTest, EuropeanRegionUsesItsOwnAddresses) {
    Emulator europe;
    europe.serveRegion(1);
    europe.acceptAccessToken(*data().clioToken());
    platform::settings::overrideForTesting("region1.docs_host", "127.0.0.2:8443");
    client().setServer(1);
    folder = folders::add(europe, kMatter, "Email Attachment");

    auto address = upload(attachmentFile("a.pdf", "bytes"));

    auto all = documents::all(europe);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes, "bytes");
    EXPECT_EQ(address,
              "http://127.0.0.2:8443/iris/documents/" + std::to_string(all[0].id) + "/download");
    EXPECT_EQ(europe.count("POST", "/api/v4/documents"), 1u);
    EXPECT_EQ(europe.count("PATCH", "/api/v4/documents/*"), 1u);
    EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(DocumentsTest, ComposeAttachmentGivesItsNameAndCurrentData) {
    // An outgoing attachment uploads under its own file name with its current data.
    auto address = uploadOutgoing(composeAttachment("Brief.pdf", "brief bytes"));
    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Brief.pdf");
    EXPECT_EQ(all[0].bytes, "brief bytes");
    EXPECT_EQ(address, downloadAddress(all[0].id));
}

TEST_F(DocumentsTest, AttachmentWithoutCurrentDataIsAskedAtTheHighestAccessLevel) {
    // An attachment without current data is asked for it at the highest access level, which is
    // recorded as the int64 maximum in _askedLevel.
    auto attachment = composeAttachment("Old.doc", "old bytes", Data::ForAccessLevel);
    EXPECT_TRUE(uploadOutgoing(attachment));
    EXPECT_EQ(attachment->storedValue("_askedLevel"),
              platform::Value(std::numeric_limits<std::int64_t>::max()));
    auto all = documents::all(emulator);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes, "old bytes");
}

TEST_F(DocumentsTest, AttachmentWithoutDataGoesUpWithAnEmptyBody) {
    // Both Current with no bytes and None send an empty PUT body and still mark the document.
    for (auto kind : {Data::Current, Data::None}) {
        emulator.clearRequests();
        EXPECT_TRUE(uploadOutgoing(composeAttachment("Empty.txt", std::nullopt, kind)));
        EXPECT_EQ(put().body, "");
        EXPECT_EQ(markings(), 1u);
    }
}

TEST_F(DocumentsTest, AttachmentWithoutFileNameSendsNothing) {
    // Without a file name nothing is sent, not even the creation.
    EXPECT_EQ(uploadOutgoing(composeAttachment(std::nullopt, "bytes")), std::nullopt);
    EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(DocumentsTest, RefusedComposeBytesAreLoggedWithTheObjectsDescription) {
    // For outgoing attachments the error line names the object by its description, which starts
    // with its class name and address.
    emulator.addFault("PUT", "/storage/*", Fault{Reply(403, "", "application/xml")});
    documents::acceptMarkingWithoutBytes(emulator);
    EXPECT_TRUE(uploadOutgoing(composeAttachment("Brief.pdf", "bytes")));
    EXPECT_THAT(
        log.lines(),
        testing::ElementsAre(StartsWith("Error uploading file \"<QvTestComposeAttachment: 0x")));
}

}  // namespace
