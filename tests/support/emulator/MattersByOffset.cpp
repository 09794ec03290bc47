/*
 * Serves matters by numeric offset, with an optional updated_since filter, and can pretend to page
 * badly. mattersByOffset() checks its parameters first, then, under the emulator's lock, filters
 * state()["matters"] and works out next_offset. pagingFault() reads state()["matterPaging"], and
 * the fault it names may replace the page or the next offset. endlessMatter() makes up the records
 * for the endless modes.
 */
#include "tests/support/emulator/MattersByOffset.h"

#include <cstdint>
#include <string>

namespace qv::test {

namespace {

// Used when the state has no "matterPageSize".
constexpr std::size_t kDefaultPageSize = 10;

// Fewer than ten digits keeps the value within what stoul returns without overflow. An empty text
// is refused, so a missing offset gets 400.
bool allDigits(const std::string& text) {
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Any other value, including none at all, means no fault.
PagingFault pagingFault(Emulator& emulator) {
    const nlohmann::json& fault = emulator.state()["matterPaging"];
    if (fault == "repeat")
        return PagingFault::Repeat;
    if (fault == "endless")
        return PagingFault::Endless;
    if (fault == "endless-no-maildrop")
        return PagingFault::EndlessNoMailDrop;
    if (fault == "empty")
        return PagingFault::Empty;
    return PagingFault::None;
}

// Identifiers start at 1000000. For example, position 3 gives id 1000003, display number E-3 and a
// maildrop address built from 3.
nlohmann::json endlessMatter(std::size_t position, PagingFault fault) {
    // Few members, so that pages of many of them stay quick to read.
    const std::string n = std::to_string(position);
    nlohmann::json matter = {{"id", static_cast<std::int64_t>(1000000 + position)},
                             {"display_number", "E-" + n}};
    if (fault != PagingFault::EndlessNoMailDrop)
        matter["maildrop_address"] = "e" + n + "@maildrop.clio.com";
    return matter;
}

Reply mattersByOffset(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    const std::string offsetText = request.param("offset").value_or("");
    if (!allDigits(offsetText))
        return Reply::apiError(400, "ArgumentError", "Invalid offset: " + offsetText);
    const std::size_t offset = std::stoul(offsetText);
    // Dates of the form "2026-03-04T10:30:00Z" order as texts.
    const std::optional<std::string> since = request.param("updated_since");
    // Only the length and the final 'Z' are checked, not the digits.
    if (since && (since->size() != 20 || since->back() != 'Z'))
        return Reply::apiError(400, "ArgumentError", "Invalid updated_since: " + *since);

    std::lock_guard lock(emulator.mutex());
    const nlohmann::json& stored = emulator.state()["matters"];
    const std::size_t pageSize = emulator.state().value("matterPageSize", kDefaultPageSize);
    std::vector<const nlohmann::json*> matching;
    for (const nlohmann::json& matter : stored) {
        // A matter without updated_at compares as "" and so drops out whenever updated_since is
        // given.
        const auto updated = matter.value("updated_at", std::string());
        if (!since || updated >= *since)
            matching.push_back(&matter);
    }
    // Counted before any fault changes the page, so the endless modes still report the stored
    // count.
    const std::size_t total = matching.size();
    nlohmann::json matters = nlohmann::json::array();
    // With 25 matches and a page size of 10, offsets 0, 10 and 20 give next 10, 20 and then null,
    // since 30 is not below 25.
    nlohmann::json next =
        offset + pageSize < matching.size() ? nlohmann::json(offset + pageSize) : nlohmann::json();
    const PagingFault fault = pagingFault(emulator);
    switch (fault) {
        case PagingFault::None:
            break;
        // The next offset is always one page in, so a client asking for offset 10 is sent back to
        // 10 again.
        case PagingFault::Repeat:
            next = pageSize;
            break;
        case PagingFault::Endless:
        case PagingFault::EndlessNoMailDrop:
            // Clearing the matches keeps the loop below from adding stored matters to the made-up
            // ones.
            matching.clear();
            for (std::size_t i = offset; i < offset + pageSize; ++i)
                matters.push_back(endlessMatter(i, fault));
            next = offset + pageSize;
            break;
        case PagingFault::Empty:
            // Offset 0 gives the usual first page; every later page is empty, yet the next offset
            // keeps rising by one.
            if (offset > 0)
                matching.clear();
            next = offset + 1;
            break;
    }
    // An offset past the matches gives an empty page.
    for (std::size_t i = offset; i < matching.size() && i < offset + pageSize; ++i)
        matters.push_back(*matching[i]);
    return Reply::json({{"matters", std::move(matters)},
                        {"next_offset", std::move(next)},
                        {"total_records", total}});
}

}  // namespace qv::test
