#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/text/Whitespace.h"
#include "service/HumanReadable.h"
#include "service/Utils.h"
#include "service/VZQAttachmentsSeparator.h"
#include "tests/service/MimeReference.h"
#include "tests/support/ParseDeadline.h"

namespace fs = std::filesystem;

namespace {

using Attachments = VZQAttachmentsSeparator::Attachments;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path mimeFixture(const std::string& name) {
    return fs::path(QV_MIME_FIXTURES_DIR) / "mime" / name;
}

std::string fixture(const std::string& name) {
    const fs::path path = mimeFixture(name);
    EXPECT_TRUE(fs::exists(path)) << path;
    return readFile(path);
}

std::string trimmed(std::string_view text) {
    return std::string(platform::text::trimWhitespaceAndNewlines(text));
}

// The media type without its leading blank and parameters.
std::string mediaType(const std::string& contentType) {
    std::string type = trimmed(contentType.substr(0, contentType.find(';')));
    return type;
}

struct Separated {
    std::string text;
    Attachments attachments;
};

Separated separate(const std::string& message) {
    VZQAttachmentsSeparator separator;
    Separated out;
    out.text = separator.parseEmail(message, out.attachments);
    return out;
}

// Our text body and attachments against GMime's reading of the same bytes.
void expectSameAsGMime(const std::string& message, const std::string& label) {
    if (!qv::test::haveMimeReference())
        GTEST_SKIP() << "GMime is not built in";
    auto reference = qv::test::readWithGMime(message);
    ASSERT_TRUE(reference) << label;
    Separated ours = separate(message);
    ASSERT_TRUE(reference->text) << label;
    EXPECT_EQ(trimmed(ours.text), trimmed(*reference->text)) << label;
    ASSERT_EQ(ours.attachments.size(), reference->attachments.size()) << label;
    for (std::size_t i = 0; i < ours.attachments.size(); ++i) {
        const auto& a = *ours.attachments[i];
        const auto& r = reference->attachments[i];
        EXPECT_EQ(a.attachmentFileName(), r.fileName) << label << " #" << i;
        EXPECT_EQ(mediaType(a.contentType()), r.mimeType) << label << " #" << i;
        ASSERT_TRUE(a.attachmentData()) << label << " #" << i;
        EXPECT_EQ(*a.attachmentData(), r.bytes) << label << " #" << i;
    }
}

// The hand-made files where the separator means what GMime reads.
TEST(AttachmentsSeparatorTest, HandMadeMessagesAsGMimeReadsThem) {
    for (const char* name :
         {"nested.eml", "alternative-html-first.eml", "base64-lines.eml", "quoted-printable.eml",
          "attachment-without-name.eml", "filename-continuation.eml"})
        expectSameAsGMime(fixture(name), name);
}

// Header and encoding names in any case, and parameters on lines folded with blanks, as real
// mail writes them.
TEST(AttachmentsSeparatorTest, NamesInAnyCaseAndLinesFoldedWithBlanks) {
    struct Case {
        const char* file;
        const char* text;
        std::optional<std::string> fileName;  // of the one attachment; none: no attachment
        std::string contentType;
        std::string bytes;
    };
    const Case cases[] = {
        {"mixed-case-headers.eml", "The fee is \u20ac 250, caf\u00e9 included.", "lease.pdf",
         " application/pdf", readFile(mimeFixture("lease.pdf"))},
        {"space-folded.eml", "<p>The notes follow.</p>", "meeting-notes.txt",
         " text/plain; charset=utf-8", "Note one.\nNote two.\n"},
        {"lowercase-headers.eml", "Lower-case headers.", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Separated s = separate(fixture(c.file));
        EXPECT_EQ(s.text, c.text);
        ASSERT_EQ(s.attachments.size(), c.fileName ? 1u : 0u);
        if (c.fileName) {
            EXPECT_EQ(s.attachments[0]->attachmentFileName(), c.fileName);
            EXPECT_EQ(s.attachments[0]->contentType(), c.contentType);
            EXPECT_EQ(s.attachments[0]->attachmentData(), c.bytes);
        }
        expectSameAsGMime(fixture(c.file), c.file);
    }
}

TEST(AttachmentsSeparatorTest, NestedAlternativeWithAPdf) {
    Separated s = separate(fixture("nested.eml"));
    EXPECT_EQ(s.text,
              "<html><body><p>Hello Jane, the <b>signed</b> lease is attached.</p></body></html>");
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0]->attachmentFileName(), "lease.pdf");
    EXPECT_EQ(s.attachments[0]->contentType(), " application/pdf");  // lower case, leading blank
    EXPECT_EQ(s.attachments[0]->attachmentData(), readFile(mimeFixture("lease.pdf")));
    EXPECT_EQ(stripTagsProperties(s.text), "Hello Jane, the signed lease is attached.");
}

TEST(AttachmentsSeparatorTest, TheHtmlPartWinsInEitherOrder) {
    EXPECT_EQ(separate(fixture("alternative-html-first.eml")).text,
              "<p>The <i>HTML</i> body &amp; more</p>");
}

TEST(AttachmentsSeparatorTest, QuotedPrintableAndBase64Bodies) {
    EXPECT_EQ(separate(fixture("quoted-printable.eml")).text,
              "The fee is 100% = 250 EUR, café au lait, and this line is softly broken.");
    EXPECT_EQ(separate(fixture("base64-lines.eml")).text,
              "Base64 text that the writer broke into short lines, café included.\n");
}

TEST(AttachmentsSeparatorTest, TextAttachmentOnlyWithTheFileNameOnItsOwnLine) {
    Separated s = separate(fixture("text-attachment.eml"));
    // Deliberately unlike GMime: the part named on its disposition line is body text, and the
    // first text part of the level stays the chosen text.
    EXPECT_EQ(s.text, "The notes are attached.");
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0]->attachmentFileName(), "notes.txt");
    EXPECT_EQ(s.attachments[0]->attachmentData(), "Note one.\nNote two.");
}

TEST(AttachmentsSeparatorTest, FileNamesWithQuotesLoseEveryQuote) {
    // Deliberately unlike GMime, which unescapes the inner quotes: every double quote goes.
    Separated s = separate(fixture("quoted-filename.eml"));
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0]->attachmentFileName(), "The \\final\\ brief.pdf");
    EXPECT_EQ(s.attachments[0]->attachmentData(), readFile(mimeFixture("lease.pdf")));
}

TEST(AttachmentsSeparatorTest, FileNameParameters) {
    struct Case {
        const char* parameters;
        std::optional<std::string> name;
    } cases[] = {
        {"\tfilename*0=\"a\"\n\tfilename*1=\"b\"\n\tfilename*2=\"c\"", "abc"},
        {"\tfilename*0=\"a\"\n\tfilename=\"whole.pdf\"\n\tfilename*1=\"b\"", "whole.pdf"},
        {"\tsize=100\n\tfilename=\"late.pdf\"", std::nullopt},
        {"\tfilename*1=\"b\"", std::nullopt},  // a continuation without a start names nothing
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string part = std::string(
                               "Content-Type: application/pdf\nContent-Transfer-Encoding: "
                               "base64\nContent-Disposition: attachment;\n") +
                           c.parameters + "\n\nJVBERg==";
        auto chunk = VZQMultipartChunk::chunkWithString(part);
        ASSERT_TRUE(chunk);
        auto attachment = VZQAttachment::initWithBase64Chunk(chunk);
        ASSERT_TRUE(attachment);
        EXPECT_EQ(attachment->attachmentFileName(), c.name) << c.parameters;
    }
}

TEST(AttachmentsSeparatorTest, WhereTheSeparatorDeliberatelyDiffersFromGMime) {
    // CR LF line ends: every part is all headers, so no text part has a body.
    EXPECT_EQ(separate(fixture("crlf.eml")).text, "");

    // A part without its own Content-Type is dropped (GMime takes it as text/plain).
    platform::log::Capture log;
    Separated bare = separate(fixture("part-without-content-type.eml"));
    EXPECT_EQ(bare.text, "The typed part.");
    const std::string dropped =
        "Content-Transfer-Encoding: 7bit\n\nA part without a content type of its own.";
    EXPECT_TRUE(
        log.contains("could not parse chunk: " + std::to_string(dropped.size()) + " bytes"));

    // A plain message comes back whole, headers included.
    const std::string plain = fixture("plain.eml");
    EXPECT_EQ(separate(plain).text, plain);
}

TEST(AttachmentsSeparatorTest, LogsTheScan) {
    platform::log::Capture log;
    const std::string message = fixture("alternative-html-first.eml");
    VZQAttachmentsSeparator separator;
    auto parts = separator.parseMultipartHunk(message);
    ASSERT_TRUE(parts);
    // The message's own headers, the HTML part and the plain part.
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0]->contentType(), " multipart/alternative");
    EXPECT_EQ(log.lines().front(),
              "scanning " + std::to_string(message.size()) + " bytes with boundary alt42");
    EXPECT_EQ(log.lines().back(),
              "scanned parts: (\n    <VZQMultipartChunk: multipart/alternative>,\n    "
              "<VZQMultipartChunk: text/html; charset=utf-8>,\n    <VZQMultipartChunk: "
              "text/plain; charset=utf-8>\n)");
    EXPECT_EQ(separator.parts(), parts);
}

TEST(AttachmentsSeparatorTest, BoundaryPattern) {
    struct Case {
        const char* text;
        std::optional<std::string> boundary;
    } cases[] = {
        {"Content-Type: multipart/mixed;\n\tboundary=\"q-1\"", "q-1"},
        {"Content-Type: multipart/mixed; boundary=plain-2\n", "plain-2"},
        {"Content-Type: multipart/mixed;\n\tboundary=\"\"", ""},
        // The boundary must begin at the first "b" after the semicolon.
        {"Content-Type: multipart/mixed; charset=abc; boundary=x", std::nullopt},
        // Header and parameter names in any case.
        {"content-type: multipart/mixed; boundary=x", "x"},
        {"Content-type: multipart/mixed;\n BOUNDARY=\"y\"", "y"},
        // Only the names ignore case: a capital "B" before the boundary does not stop the run.
        {"Content-Type: multipart/mixed; name=\"Budget\"; boundary=\"XYZ\"", "XYZ"},
        // The first boundary name is taken, not a nested part's further on.
        {"Content-Type: multipart/mixed; Boundary=\"top\"\n\n--top\n"
         "Content-Type: multipart/alternative; boundary=\"inner\"",
         "top"},
        {"Subject: none", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VZQAttachmentsSeparator::boundaryOfMessage(c.text), c.boundary) << c.text;
}

TEST(AttachmentsSeparatorTest, KnownBoundaryWithNothingInIt) {
    Attachments attachments = {nullptr};
    VZQAttachmentsSeparator separator;
    EXPECT_EQ(separator.parseEmail("no parts here", attachments, "zz"), "");
    EXPECT_TRUE(attachments.empty());
}

// A part nested deeper than the bound is left out with a line, and the walk ends.
TEST(AttachmentsSeparatorTest, NestingIsBounded) {
    const int depth = 5000;
    std::string message;
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed;\n\tboundary=\"l" + std::to_string(i) +
                   "\"\n\n--l" + std::to_string(i) + "\n";
    message += "Content-Type: text/plain\n\ndeepest text\n";
    platform::log::Capture log;
    qv::test::ParseWatch watch("parts nested 5000 deep");
    Separated s = separate(message);
    EXPECT_EQ(s.text, "");
    EXPECT_GE(log.count("multipart nesting deeper than 32 levels: part left out"), 1u);

    // Within the bound the text is found.
    std::string shallow;
    for (int i = 0; i < 10; ++i)
        shallow += "Content-Type: multipart/mixed;\n\tboundary=\"l" + std::to_string(i) +
                   "\"\n\n--l" + std::to_string(i) + "\n";
    shallow += "Content-Type: text/plain\n\ndeepest text\n";
    watch.reading("parts nested 10 deep");
    EXPECT_EQ(separate(shallow).text, "deepest text");
}

TEST(AttachmentsSeparatorTest, AnEmptyNestedBoundaryIsLookedForInsideThePart) {
    const std::string message =
        "Content-Type: multipart/mixed;\n\tboundary=\"top\"\n\n--top\n"
        "Content-Type: multipart/alternative; boundary=\"in\"\n\n"
        "Content-Type: multipart/alternative; boundary=\"in\"\n--in\n"
        "Content-Type: text/plain\n\ninner text\n--in--\n--top--\n";
    EXPECT_EQ(separate(message).text, "inner text");
}

TEST(AttachmentsSeparatorTest, StoredMessagesAsGMimeReadsThem) {
    // QV_FIXTURES_DIR in the environment stands in for the built-in place (worktrees).
    const char* override = std::getenv("QV_FIXTURES_DIR");
    const fs::path folder =
        fs::path(override ? override : QV_FIXTURES_DIR) / "stored-messages" / "Messages";
    if (!fs::is_directory(folder)) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "the shared stored-message fixtures are missing: " << folder;
        GTEST_SKIP() << "the shared stored-message fixtures are not here: " << folder;
    }
    if (!qv::test::haveMimeReference())
        GTEST_SKIP() << "GMime is not built in";
    std::size_t compared = 0;
    for (const fs::path& dir : {folder, folder.parent_path() / "expected-eml"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string content = readFile(entry.path());
            const std::string message(qv::test::messageOfStoredFile(content));
            auto reference = qv::test::readWithGMime(message);
            ASSERT_TRUE(reference) << entry.path();
            Separated ours = separate(message);
            // Every attachment that the separator finds is one GMime finds too, with the same
            // bytes (a partial file keeps a removed part's headers and no bytes). Deliberately
            // unlike GMime, the separator takes a name only from "Content-Disposition"
            // parameter lines, where GMime falls back to the Content-Type's "name".
            for (const auto& attachment : ours.attachments) {
                bool matched = false;
                for (const auto& r : reference->attachments) {
                    const bool sameName = !attachment->attachmentFileName() ||
                                          attachment->attachmentFileName() == r.fileName;
                    matched |= sameName && attachment->attachmentData().value_or("") == r.bytes;
                }
                EXPECT_TRUE(matched) << entry.path() << " "
                                     << attachment->attachmentFileName().value_or("(no name)");
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
}

TEST(UtilsTest, RandomStringWithLength) {
    const std::string a = randomStringWithLength(16);
    ASSERT_EQ(a.size(), 16u);
    for (char c : a)
        EXPECT_NE(letters.find(c), std::string_view::npos);
    EXPECT_NE(randomStringWithLength(16), a);  // 62^16 texts: a repeat means no randomness
    EXPECT_EQ(randomStringWithLength(0), "");
    EXPECT_EQ(randomStringWithLength(-1), "");
    EXPECT_EQ(letters.size(), 62u);
}

TEST(UtilsTest, StringContentsReadsOnceAtMostTheBuffer) {
    std::istringstream big(std::string(150000, 'a'));
    auto text = stringContents(big);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 100000u);
    EXPECT_EQ(s(big)->size(), 50000u);  // the rest stayed in the stream

    // A character cut at the limit is not UTF-8.
    std::istringstream cut(std::string(99999, 'a') + "é");
    EXPECT_EQ(stringContents(cut), std::nullopt);
    std::istringstream latin1("caf\xe9");
    EXPECT_EQ(s(latin1), std::nullopt);
}

TEST(UtilsTest, StripTagsProperties) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Fish &amp; chips &eacute;</p>", "Fish & chips é"},
        {"<p>See <a href=\"https://example.com/x\">the page</a>.</p>",
         "See the page (https://example.com/x)."},
        {"<div>one</div><div>two<br>three</div>", "one\ntwo\nthree"},
        {"<style>p{}</style><script>x()</script><ul><li>a</li><li>b</li></ul>", "* a\n* b"},
        {"plain   text\nwith lines", "plain text with lines"},
        {"<pre>a  b\n c</pre>", "a  b\n c"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripTagsProperties(c.html), c.text) << c.html;
}

}  // namespace
