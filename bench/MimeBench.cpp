// The attachments separator against GMime's parse of the same bytes (each attachment's bytes
// decoded on both sides), on the shared stored messages and on written messages of 10 KB, 1 MB
// and 25 MB that are mostly one base64 attachment; quotedPrintableDecode against GMime's
// quoted-printable decoder and our base64 decoding against GLib's. Throughput counts the
// input's bytes, so flat bytes per second from 1 MB to 25 MB means no quadratic term.
// The separator's diagnostic lines (which carry the whole text) go to a capture per run.
//
// The allocator keeps the memory it was given, for the program's whole run. By default glibc
// serves a large buffer from fresh pages (mapped, or the heap grown again after it gave its
// free top back), and whether it does depends on what ran before: its mmap threshold moves at the
// first large free, and its trim threshold with it. The separator at 1 MiB measured 1.8 ms run
// alone and 32 ms (about 1100 page faults a run) after the 10 KiB case. The cost of first touching
// new memory is measured by the parse-request body's benchmark, beside its fresh-page copy.

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include "bench/Summary.h"
#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/Utils.h"
#include "service/VZQAttachmentsSeparator.h"
#include "tests/service/MimeReference.h"

namespace fs = std::filesystem;

namespace {

std::string randomBytes(std::size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string wrappedBase64(const std::string& bytes) {
    const std::string flat = platform::text::base64Encode(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / 76 + 1);
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        out.append(flat, i, 76);
        out.push_back('\n');
    }
    return out;
}

// A message of about `size` bytes: a short text part and one base64 PDF.
std::string writtenMessage(std::size_t size) {
    const std::string attachment = randomBytes(size * 3 / 4 > 600 ? size * 3 / 4 - 600 : 16);
    return "From: Ann Lawyer <ann@firm.example>\nTo: jane@example.com\nSubject: Lease\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n\tboundary=\"bench-b\"\n\n"
           "--bench-b\nContent-Type: text/plain; charset=utf-8\n\nThe lease is attached.\n\n"
           "--bench-b\nContent-Type: application/pdf;\n\tname=\"lease.pdf\"\n"
           "Content-Transfer-Encoding: base64\nContent-Disposition: attachment;\n"
           "\tfilename=\"lease.pdf\"\n\n" +
           wrappedBase64(attachment) + "\n--bench-b--\n";
}

const std::string& written(std::size_t size) {
    static std::map<std::size_t, std::string> cache;
    auto& m = cache[size];
    if (m.empty())
        m = writtenMessage(size);
    return m;
}

std::vector<std::string> storedMessages() {
    const char* override = std::getenv("QV_FIXTURES_DIR");
    const fs::path folder =
        fs::path(override ? override : QV_FIXTURES_DIR) / "stored-messages" / "expected-eml";
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

std::size_t separateAll(const std::string& message) {
    platform::log::Capture lines;
    VZQAttachmentsSeparator separator;
    VZQAttachmentsSeparator::Attachments attachments;
    std::size_t total = separator.parseEmail(message, attachments).size();
    for (const auto& a : attachments) {
        if (const auto& data = a->attachmentData())
            total += data->size();
    }
    return total;
}

// GMime's parse with every leaf part decoded (the reference reading of the MIME tests).
std::size_t gmimeAll(const std::string& message) {
    auto read = qv::test::readWithGMime(message);
    std::size_t total = read && read->text ? read->text->size() : 0;
    if (read) {
        for (const auto& a : read->attachments)
            total += a.bytes.size();
    }
    return total;
}

template <std::size_t (*Read)(const std::string&)>
void BM_Written(benchmark::State& state) {
    const std::string& m = written(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Read(m));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
}

template <std::size_t (*Read)(const std::string&)>
void BM_Stored(benchmark::State& state) {
    static const std::vector<std::string> messages = storedMessages();
    if (messages.empty())
        return state.SkipWithError("the shared stored-message fixtures are missing");
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& m : messages) {
            benchmark::DoNotOptimize(Read(m));
            bytes += m.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Quoted-printable text as mail writes it: lines of 76 with soft breaks and "=XX" escapes.
const std::string& quotedPrintableText() {
    static const std::string text = [] {
        std::string out;
        const std::string line = "Caf=C3=A9 au lait costs 100 =3D a lot; the lease is sign=\n";
        while (out.size() < (1u << 20))
            out += line;
        return out;
    }();
    return text;
}

void BM_QuotedPrintableDecode(benchmark::State& state) {
    const std::string& text = quotedPrintableText();
    for (auto _ : state)
        benchmark::DoNotOptimize(quotedPrintableDecode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GMimeQuotedPrintable(benchmark::State& state) {
    const std::string& text = quotedPrintableText();
    std::string out(text.size() + 8, '\0');
    for (auto _ : state) {
        int qpState = 0;
        guint32 save = 0;
        benchmark::DoNotOptimize(g_mime_encoding_quoted_decode_step(
            reinterpret_cast<const unsigned char*>(text.data()), text.size(),
            reinterpret_cast<unsigned char*>(out.data()), &qpState, &save));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string& base64Text() {
    static const std::string text = wrappedBase64(randomBytes(3u << 20));
    return text;
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string& text = base64Text();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::text::base64Decode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GLibBase64Decode(benchmark::State& state) {
    const std::string& text = base64Text();
    for (auto _ : state) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(text.c_str(), &length);
        benchmark::DoNotOptimize(decoded);
        g_free(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const bool initialised = [] {
    g_mime_init();  // for the quoted-printable decoder; the reference reader makes sure too
    return true;
}();

// The message sizes, for the separator and for GMime alike.
const std::vector<std::int64_t> kSizes = {10L << 10, 1L << 20, 5L << 20, 25L << 20};

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({kSizes});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Written<separateAll>)->Name("BM_SeparatorWritten")->Apply(sizes);
BENCHMARK(BM_Written<gmimeAll>)->Name("BM_GMimeWritten")->Apply(sizes);
BENCHMARK(BM_Stored<separateAll>)->Name("BM_SeparatorStored")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stored<gmimeAll>)->Name("BM_GMimeStored")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMimeQuotedPrintable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLibBase64Decode)->Unit(benchmark::kMillisecond);

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary("our MIME reading beside GMime's (and GLib's base64)");
    const auto pair = [&](const std::string& label, const std::string& ours,
                          const std::string& reference, const char* referenceName) {
        summary.beside(label, qv::bench::scaled(results.seconds(ours), 1e3), referenceName,
                       qv::bench::scaled(results.seconds(reference), 1e3), "ms");
    };
    for (std::int64_t size : kSizes) {
        const std::string arg = "/" + std::to_string(size);
        pair("separator " + qv::bench::sizeLabel(size), "BM_SeparatorWritten" + arg,
             "BM_GMimeWritten" + arg, "GMime");
    }
    pair("separator stored messages", "BM_SeparatorStored", "BM_GMimeStored", "GMime");
    pair("quoted-printable 1 MiB", "BM_QuotedPrintableDecode", "BM_GMimeQuotedPrintable", "GMime");
    pair("base64 4 MiB", "BM_Base64Decode", "BM_GLibBase64Decode", "GLib");
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
