#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Acts as the user in the matter picker ("MattersWindow") through the interface driver, from a
// thread other than the main one (the main thread is inside the picker's modal run then). For
// the plug-in's tests and the demo.
namespace qv::test::picker {

struct Choice {
    enum class End { File, CloseButton, Escape };
    std::string search = {};             // typed into the search field; empty: nothing typed
    std::vector<std::size_t> rows = {};  // selected before the end; empty: none selected
    End end = End::File;
    std::size_t waitForRows = 1;  // shown rows to wait for before selecting
};

// Waits for the picker to show, types the search, waits for the rows, selects them and ends the
// run. False (and the reason in `*error`: what was waited for, and for how long) when the
// picker did not show or a step could not be done within `seconds` each; the picker's run is
// then ended with its close button, so that no one waits for it for ever.
bool choose(const Choice& choice, std::string* error = nullptr, double seconds = 10);

// The rows the picker's table shows now: each row's cells by column key.
std::vector<std::vector<std::pair<std::string, std::string>>> shownRows();

}  // namespace qv::test::picker
