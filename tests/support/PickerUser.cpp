/*
 * Drives the matter picker window as a user would, through the interface driver, and reads back
 * what its table shows. choose waits for the window, types the search and waits until enough rows
 * are shown and every shown row matches the search. It then selects the rows and ends the modal
 * run in the chosen way. Any failing step clicks the close button, so the run still ends. rowCount
 * and shownRows both read the "rows" list property of the window's "tableView", and rowsAnswer
 * uses shownRows to tell a fresh result list from a stale one.
 */
#include "tests/support/PickerUser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/ui/Driver.h"

namespace qv::test::picker {

namespace driver = platform::ui::driver;
using platform::Value;

namespace {

constexpr const char* kLayout = "MattersWindow";

// Counts the entries of the table's "rows" list. It gives 0 when the window, the table view or a
// list-valued "rows" property is absent, so a wait keeps polling instead of failing.
std::size_t rowCount() {
    auto window = driver::visibleWindow(kLayout);
    const driver::ShownView* table = window ? window->view("tableView") : nullptr;
    if (!table)
        return 0;
    auto rows = table->properties.find("rows");
    return rows != table->properties.end() && rows->second.list() ? rows->second.list()->size() : 0;
}

// Each byte goes through unsigned char because std::tolower on a negative char is undefined; both
// sides of rowsAnswer's match are folded the same way.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every shown row has a cell that holds `search` (ignoring case): the list answers it, not an
// earlier search whose rows the window still shows.
bool rowsAnswer(const std::string& search) {
    // An empty table answers true. An empty search matches every cell, because find of an empty
    // string returns 0. A row with no cells never holds and fails the whole check.
    for (const auto& row : shownRows()) {
        bool holds = false;
        for (const auto& [key, cell] : row)
            holds = holds || lower(cell).find(lower(search)) != std::string::npos;
        if (!holds)
            return false;
    }
    return true;
}

// Formats with %g, so 10 gives " within 10 s" and 2.5 gives " within 2.5 s".
std::string within(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, " within %g s", seconds);
    return text;
}

}  // namespace

bool choose(const Choice& choice, std::string* error, double seconds) {
    // This wait and each later driver wait get their own full `seconds`, so the whole choice can
    // take several times that long.
    auto window = driver::waitForVisibleWindow(kLayout, seconds);
    if (!window) {
        if (error)
            *error = "the matter picker did not show" + within(seconds);
        return false;
    }
    // A step that cannot be done fails the choice, and the close button ends the run: the
    // test that waits for the run goes on to its checks instead of waiting for ever.
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        // The close button is clicked on every failure and its result is ignored, since the choice
        // fails either way.
        driver::clickCloseButton(*window);
        return false;
    };
    if (!choice.search.empty() && !driver::typeText(*window, "searchField", choice.search))
        return fail("no search field in the picker");
    if (!choice.rows.empty()) {
        // needed is the larger of waitForRows and one past the highest selected index. For
        // example, rows {0, 4} with waitForRows 1 need 5 shown rows, so index 4 exists before it
        // is selected.
        std::size_t needed = choice.waitForRows;
        for (std::size_t r : choice.rows)
            needed = std::max(needed, r + 1);
        // Both conditions are checked again on each poll, so enough rows left over from an earlier
        // search do not end the wait.
        if (!driver::waitUntil([&] { return rowCount() >= needed && rowsAnswer(choice.search); },
                               seconds))
            return fail("waited for " + std::to_string(needed) + " rows answering \"" +
                        choice.search + "\"" + within(seconds) + "; the picker showed " +
                        std::to_string(rowCount()) +
                        (rowsAnswer(choice.search) ? "" : ", some of another search"));
        if (!driver::selectRows(*window, "tableView", choice.rows))
            return fail("no matter table in the picker");
    }
    // Each End case sets ended; a value outside the enum leaves it false and fails the choice.
    bool ended = false;
    switch (choice.end) {
        case Choice::End::File:
            ended = driver::click(*window, "fileButton");
            break;
        case Choice::End::CloseButton:
            ended = driver::clickCloseButton(*window);
            break;
        case Choice::End::Escape:
            ended = driver::pressEscape(*window);
            break;
    }
    // fail runs only when the ending step did not take, because || stops at a true left side.
    return ended || fail("the picker's run could not be ended");
}

// Reads the same "rows" property as rowCount. A row that is not a table gives an empty cell list
// and a cell without text gives an empty string, so the result always has one entry per listed
// row.
std::vector<std::vector<std::pair<std::string, std::string>>> shownRows() {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    auto window = driver::visibleWindow(kLayout);
    const driver::ShownView* table = window ? window->view("tableView") : nullptr;
    if (!table)
        return out;
    auto rows = table->properties.find("rows");
    if (rows == table->properties.end() || !rows->second.list())
        return out;
    for (const Value& row : *rows->second.list()) {
        std::vector<std::pair<std::string, std::string>> cells;
        if (row.table())
            for (const auto& [key, cell] : *row.table())
                cells.emplace_back(key, cell.text() ? *cell.text() : std::string());
        out.push_back(std::move(cells));
    }
    return out;
}

}  // namespace qv::test::picker
