#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/Emulator.h"

// The service's cursor paging, as the list endpoints answer it: a `page_token` in the absolute
// `meta.paging.next` (and `previous`) address, the caller's own query kept around it.
namespace qv::test::paging {

// The offset of the page that the request's `page_token` (of `prefix`) names, 0 without one;
// none for a token that is no such page's.
std::optional<std::size_t> pageOffset(const RecordedRequest& request, std::string_view prefix);

// The absolute address of the request's path and its own query, escapes kept, with
// `page_token=<cursor>` in place of any old one.
std::string pageAddress(const Emulator& emulator, const RecordedRequest& request,
                        std::string_view cursor);

// The answer's "paging" of the page at `offset` of `pageSize` records out of `total`: the
// absolute addresses of the previous page, when there is one, and of the next, left out on the
// last page.
nlohmann::json pagingLinks(const Emulator& emulator, const RecordedRequest& request,
                           std::string_view prefix, std::size_t offset, std::size_t pageSize,
                           std::size_t total);

}  // namespace qv::test::paging
