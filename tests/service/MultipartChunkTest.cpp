#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Assert.h"
#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/Utils.h"
#include "service/VZQMultipartChunk.h"
#include "service/VZQMultipartParser.h"

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<VZQHeaderTable> headers(const std::string& block) {
    return VZQMultipartChunk::newDictionaryOfHeadersFromString(block);
}

TEST(MultipartChunkTest, ParameterLinesAfterASemicolonBecomePropertiesWithTheirQuotes) {
    auto table = headers("Content-Type: multipart/alternative;\n\tboundary=\"b-1\";\n\tx=y");
    const VZQHeaderRecord& type = table->at("Content-Type");
    EXPECT_EQ(type.name, "Content-Type");
    EXPECT_EQ(type.value, " multipart/alternative");
    ASSERT_TRUE(type.properties);
    EXPECT_EQ(*type.properties, (Properties{{"boundary", "\"b-1\""}, {"x", "y"}}));

    auto chunk = VZQMultipartChunk::chunkWithBody("", std::move(table));
    EXPECT_EQ(chunk->boundary(), "b-1");
    EXPECT_EQ(chunk->contentType(), " multipart/alternative");
}

TEST(MultipartChunkTest, ABoundaryOnTheHeaderLineStaysInTheValue) {
    auto chunk = VZQMultipartChunk::chunkWithBody(
        "", headers("Content-Type: Multipart/Mixed; boundary=\"same-line\""));
    EXPECT_EQ(chunk->header().at("Content-Type").value, " Multipart/Mixed; boundary=\"same-line\"");
    EXPECT_FALSE(chunk->header().at("Content-Type").properties);
    EXPECT_EQ(chunk->boundary(), std::nullopt);
    EXPECT_EQ(chunk->contentType(), " multipart/mixed; boundary=\"same-line\"");
}

TEST(MultipartChunkTest, HeaderGrammar) {
    struct Case {
        const char* block;
        std::vector<std::pair<std::string, std::string>> values;  // name -> value, whole table
    } cases[] = {
        // The second of two headers with one name wins; later colons stay in the value.
        {"Content-Type: text/plain\nX-Note: a: b: c\nContent-Type: text/html;",
         {{"Content-Type", " text/html"}, {"X-Note", " a: b: c"}}},
        // Names are kept as written; the later of two spellings of one name wins.
        {"content-type: text/plain", {{"content-type", " text/plain"}}},
        {"Content-Type: text/plain\nCONTENT-TYPE: text/html", {{"CONTENT-TYPE", " text/html"}}},
        // A line without a colon and its parameter lines are dropped; so is a parameter line
        // before any header line.
        {"\tstray=1\nNo colon here\n\tname=x\nContent-Type: text/plain",
         {{"Content-Type", " text/plain"}}},
        // A folded line starts with a blank or a tab: never a header line of its own.
        {"Subject: one\n two: more", {{"Subject", " one"}}},
        // CR before the line feed is trimmed; an empty value and an empty name are kept.
        {"Content-Type: text/plain\r\nX-Empty:\r\n: nameless",
         {{"Content-Type", " text/plain"}, {"X-Empty", ""}, {"", " nameless"}}},
    };
    for (const auto& c : cases) {
        auto table = headers(c.block);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [name, record] : *table) {
            EXPECT_EQ(name, record.name);
            got.emplace_back(name, record.value);
        }
        auto want = c.values;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.block;
    }
}

// Real mail spells header and encoding names in any case and folds with spaces as well as
// tabs (RFC 5322 2.2.3, RFC 2045): each spelling reads as the canonical one.
TEST(MultipartChunkTest, NamesInAnyCaseAndLinesFoldedWithBlanks) {
    struct Case {
        const char* block;
        const char* body;
        std::string contentType;
        std::optional<std::string> boundary;
        bool attachment;
        std::string decoded;
    } cases[] = {
        {"Content-type: multipart/mixed;\n boundary=\"sp-1\"", "x", " multipart/mixed", "sp-1",
         false, "x"},
        {"CONTENT-TYPE: multipart/mixed;\n  Boundary=sp-2", "x", " multipart/mixed", "sp-2", false,
         "x"},
        {"content-type: application/pdf\ncontent-disposition: attachment;\n filename=\"a.pdf\"\n"
         "Content-transfer-encoding: Base64",
         "Y2Fmw6k=", " application/pdf", std::nullopt, true, "café"},
        {"Content-Type: text/plain\nCONTENT-TRANSFER-ENCODING: Quoted-Printable", "caf=C3=A9",
         " text/plain", std::nullopt, false, "café"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        auto chunk = VZQMultipartChunk::chunkWithString(std::string(c.block) + "\n\n" + c.body);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->contentType(), c.contentType);
        EXPECT_EQ(chunk->boundary(), c.boundary);
        EXPECT_EQ(chunk->isAttachment(), c.attachment);
        EXPECT_EQ(chunk->body(), c.decoded);
        EXPECT_TRUE(chunk->record("Content-Type"));
    }
}

TEST(MultipartChunkTest, KeyValueSplitAndTrailingSemicolon) {
    std::string name = "unset", value = "unset";
    EXPECT_FALSE(VZQMultipartChunk::parsePropertyFromString("no-equals", name, value));
    EXPECT_EQ(name, "unset");
    ASSERT_TRUE(VZQMultipartChunk::parsePropertyFromString(" a =b=c;;", name, value));
    EXPECT_EQ(name, " a ");
    EXPECT_EQ(value, "b=c;");
    ASSERT_TRUE(VZQMultipartChunk::parseAttrFromString("X:", name, value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(VZQMultipartChunk::stringByTrimmingTrailingSemicolonIfAnyFromString(""), "");
    EXPECT_EQ(VZQMultipartChunk::stringByTrimmingTrailingSemicolonIfAnyFromString("a;"), "a");
}

TEST(MultipartChunkTest, AttachmentOnlyWithTheFileNameOnALineOfItsOwn) {
    struct Case {
        const char* block;
        bool attachment;
    } cases[] = {
        {"Content-Type: application/pdf\nContent-Disposition: attachment;\n\tfilename=\"a.pdf\"",
         true},
        {"Content-Type: application/pdf\nContent-Disposition: ATTACHMENT", true},
        {"Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"",
         false},
        {"Content-Type: application/pdf\nContent-Disposition: inline", false},
        {"Content-Type: application/pdf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VZQMultipartChunk::chunkWithBody("", headers(c.block))->isAttachment(),
                  c.attachment)
            << c.block;
}

TEST(MultipartChunkTest, ChunkFromText) {
    auto chunk = VZQMultipartChunk::chunkWithString(
        "\n\n  Content-Type: text/plain\nX-A: 1\n\n\n  body line\nsecond  \n\n");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->originalBody(), "body line\nsecond");
    EXPECT_EQ(chunk->header().size(), 2u);

    // Without an empty line the whole text is headers and the body is empty.
    chunk = VZQMultipartChunk::chunkWithString("Content-Type: text/plain\nX-A: 1");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->originalBody(), "");

    // CR LF line ends hold no two line feeds in a row: all headers, empty body.
    chunk = VZQMultipartChunk::chunkWithString("Content-Type: text/plain\r\n\r\nbody\r\n");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->originalBody(), "");
    EXPECT_EQ(chunk->header().size(), 1u);  // "body" has no colon

    platform::log::Capture log;
    EXPECT_FALSE(VZQMultipartChunk::chunkWithString("  X-A: 1\n\nbody  "));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"unparseable chunk: 12 bytes"});
}

TEST(MultipartChunkTest, BodyDecoding) {
    struct Case {
        const char* encoding;  // none: no header
        const char* original;
        std::optional<std::string> body;
    } cases[] = {
        {nullptr, "caf=C3=A9", "caf=C3=A9"},
        {" 7bit", "caf=C3=A9", "caf=C3=A9"},
        {" QUOTED-PRINTABLE", "caf=C3=A9 =\nau lait", "café au lait"},
        {" quoted-printable base64", "a=3Db", "a=b"},  // the quoted-printable test comes first
        {" BASE64", "Y2Fmw6k=\n", "café"},
        {" base64", "Y2Fm\r\nw6k=", "café"},
        {" base64", "6Q==", std::nullopt},  // Latin-1 byte: not UTF-8
        {" base64", "!!!", ""},             // nothing decodes: the empty text
    };
    for (const auto& c : cases) {
        std::string block = "Content-Type: text/plain";
        if (c.encoding)
            block += std::string("\nContent-Transfer-Encoding:") + c.encoding;
        auto chunk = VZQMultipartChunk::chunkWithBody(c.original, headers(block));
        EXPECT_EQ(chunk->body(), c.body) << c.original;
        EXPECT_EQ(chunk->body(), c.body) << "asked again";
    }
}

TEST(MultipartChunkTest, QuotedPrintableDecode) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"caf=C3=A9 =\nau lait", "café au lait"},
        {"100% =3D", "100% ="},
        {"=E9t=E9", "=E9t=E9"},  // Latin-1 bytes: not UTF-8, unchanged
        {"a=ZZ", "a=ZZ"},
        {"soft=\r\nbreak=\rs=\nhere", "softbreakshere"},
        {"=3d lower", "= lower"},
        {"end=", "end="},  // an escape cut at the end
        {"==\r\n\n", ""},  // one removal joins what the next removes
        {"50%25 and =\n=2541", "50%25 and %41"},
        {"a=\r\n=\r\nb", "ab"},
        {"x=\n=\n=\ny", "xy"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedPrintableDecode(c.in), c.out) << c.in;
}

// The decoding as the steps read: three whole-text replacements, then the escapes.
std::string stepByStep(std::string text) {
    auto replaceAll = [](std::string t, const std::string& what, const std::string& with) {
        std::string out;
        std::size_t at = 0;
        for (std::size_t hit; (hit = t.find(what, at)) != std::string::npos; at = hit + what.size())
            out += t.substr(at, hit - at) + with;
        return out + t.substr(at);
    };
    const std::string original = text;
    text = replaceAll(text, "%", "=25");
    text = replaceAll(text, "=\r\n", "");
    text = replaceAll(text, "=\r", "");
    text = replaceAll(text, "=\n", "");
    text = replaceAll(text, "=", "%");
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return original;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return platform::text::isValidUtf8(out) ? out : original;
}

TEST(MultipartChunkTest, QuotedPrintableDecodeMatchesTheStepsOnRandomTexts) {
    const char alphabet[] = {'=', '\r', '\n', 'a', '3', 'D', '%', 'C', '9', '2', '5'};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 12, ' ');
        for (char& c : text)
            c = alphabet[random() % sizeof alphabet];
        ASSERT_EQ(quotedPrintableDecode(text), stepByStep(text)) << testing::PrintToString(text);
    }
}

// A violated precondition stops the call with an assertion; the process goes on.
TEST(MultipartChunkTest, TheConstructorRequiresAContentType) {
    platform::clearAssertionFailuresForTesting();
    platform::log::Capture log;
    EXPECT_THROW(VZQMultipartChunk::chunkWithBody("", headers("X-A: 1")),
                 platform::AssertionFailure);
    EXPECT_THROW(VZQMultipartChunk::chunkWithBody("", nullptr), platform::AssertionFailure);
    const std::vector<std::string> texts = {
        "Invalid parameter not satisfying: header[@\"Content-Type\"]",
        "Invalid parameter not satisfying: header"};
    EXPECT_EQ(platform::assertionFailuresForTesting(), texts);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Assertion failure: " + texts[0],
                                                     "Assertion failure: " + texts[1]}));
    platform::clearAssertionFailuresForTesting();
    EXPECT_TRUE(VZQMultipartChunk::chunkWithBody("", headers("Content-Type: text/plain")));
}

// Records what a scan reports.
class Recorder : public VZQMultipartParserDelegate {
  public:
    void multipartParser(VZQMultipartParser&, std::shared_ptr<VZQMultipartChunk> chunk) override {
        events.push_back("chunk:" + chunk->originalBody());
    }
    void multipartParserDidFinish(VZQMultipartParser&) override { events.push_back("finish"); }
    void multipartParser(VZQMultipartParser&, const platform::Error&) override {
        events.push_back("error");
    }
    std::vector<std::string> events;
};

TEST(MultipartParserTest, Scans) {
    struct Case {
        const char* text;
        const char* boundary;
        std::vector<std::string> events;
        std::vector<std::string> log;
    } cases[] = {
        // One part; the tail after the closing delimiter is dropped without a line.
        {"--b\nContent-Type: text/plain\n\nbody\n--b--\n", "b", {"chunk:body", "finish"}, {}},
        // A preamble without headers gives the two lines and no chunk.
        {"preamble\n--b\nContent-Type: text/plain\n\none\n--b\nContent-Type: "
         "text/html\n\ntwo\n--b--",
         "b",
         {"chunk:one", "chunk:two", "finish"},
         {"unparseable chunk: 8 bytes", "could not parse chunk: 8 bytes"}},
        // Without the delimiter the whole text is one piece.
        {"Content-Type: text/plain\n\nall of it", "zz", {"chunk:all of it", "finish"}, {}},
        // The delimiter is found inside a line too.
        {"Content-Type: text/plain\n\nx--by",
         "b",
         {"chunk:x", "finish"},
         {"unparseable chunk: 1 bytes", "could not parse chunk: 1 bytes"}},
        // No closing delimiter: the last part runs to the end.
        {"--b\nContent-Type: text/plain\n\nunclosed", "b", {"chunk:unclosed", "finish"}, {}},
        {"", "b", {"finish"}, {}},
    };
    for (const auto& c : cases) {
        platform::log::Capture log;
        Recorder recorder;
        VZQMultipartParser parser;
        parser.setDelegate(&recorder);
        parser.scan(c.text, c.boundary);
        EXPECT_EQ(recorder.events, c.events) << c.text;
        EXPECT_EQ(log.lines(), c.log) << c.text;
    }
}

TEST(MultipartParserTest, AnEmptyBoundaryCutsAtEveryDoubleDashInOnePass) {
    // "--" alone as the delimiter: many small pieces, each looked at once.
    std::string text = "Content-Type: text/plain\n\nstart";
    for (int i = 0; i < 2000; ++i)
        text += "--x";
    platform::log::Capture log;
    Recorder recorder;
    VZQMultipartParser parser;
    parser.setDelegate(&recorder);
    parser.scan(text, "");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"chunk:start", "finish"}));
    EXPECT_EQ(log.count("could not parse chunk: 1 bytes"), 2000u);
}

}  // namespace
