/*
 * Reads and writes the page cursors of the list endpoints. A cursor is a prefix followed by a
 * page's decimal offset. pageOffset reads a cursor back, and pageAddress and pagingLinks put it
 * into absolute previous and next addresses that keep the caller's query.
 */
#include "tests/support/emulator/Paging.h"

namespace qv::test::paging {

namespace {

// Accepts the prefix followed by one to nine digits: "mc20" gives 20, while "mc", "mc2x" or ten
// digits give none, which also keeps stoul within range.
std::optional<std::size_t> cursorOffset(const std::string& token, std::string_view prefix) {
    if (!std::string_view(token).starts_with(prefix))
        return std::nullopt;
    const std::string digits = token.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 9)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(digits));
}

std::string cursorAt(std::string_view prefix, std::size_t offset) {
    return std::string(prefix) + std::to_string(offset);
}

}  // namespace

std::string pageAddress(const Emulator& emulator, const RecordedRequest& request,
                        std::string_view cursor) {
    std::string query;
    std::string_view rest = request.query;
    // Drops empty pairs and any page_token pair and keeps the rest in order, so
    // "status=open&page_token=mc10&fields=id" with cursor mc20 becomes
    // "status=open&fields=id&page_token=mc20".
    while (!rest.empty()) {
        auto end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (pair.empty() || pair.starts_with("page_token="))
            continue;
        query.append(pair).append("&");
    }
    query.append("page_token=").append(cursor);
    return emulator.origin() + request.path + "?" + query;
}

std::optional<std::size_t> pageOffset(const RecordedRequest& request, std::string_view prefix) {
    auto token = request.param("page_token");
    return token ? cursorOffset(*token, prefix) : std::optional<std::size_t>(0);
}

nlohmann::json pagingLinks(const Emulator& emulator, const RecordedRequest& request,
                           std::string_view prefix, std::size_t offset, std::size_t pageSize,
                           std::size_t total) {
    nlohmann::json links = nlohmann::json::object();
    // previous is clamped at 0, so offset 5 with 10 a page points at mc0. next appears only while
    // offset + pageSize < total: offset 10 of 24 gets mc20, and offset 20 gets none.
    if (offset > 0)
        links["previous"] = pageAddress(
            emulator, request, cursorAt(prefix, offset > pageSize ? offset - pageSize : 0));
    if (offset + pageSize < total)
        links["next"] = pageAddress(emulator, request, cursorAt(prefix, offset + pageSize));
    return links;
}

}  // namespace qv::test::paging
