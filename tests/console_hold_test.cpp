// When a program keeps its console window open until Enter: only in a
// console made for it alone, reading that console, after it printed there.
#include <gtest/gtest.h>

#include "common/platform/console_hold.h"

TEST(ConsoleHold, WaitsOnlyInItsOwnConsoleReadingItAfterPrinting) {
    struct row {
        bool console_of_its_own;
        bool input_is_console;
        bool printed;
        bool holds;
        const char* started;
    };
    for (const row& r : {
             row{true, true, true, true, "dropped on the program in Explorer, printed"},
             row{true, true, false, false, "from Explorer, printed nothing"},
             row{true, false, true, false, "own console, input from a file or pipe"},
             row{true, false, false, false, "own console, input redirected, silent"},
             row{false, true, true, false, "from a command prompt, printed"},
             row{false, true, false, false, "from a command prompt, silent"},
             row{false, false, true, false, "from a script with input redirected"},
             row{false, false, false, false, "no console at all"},
         }) {
        EXPECT_EQ(r.holds, platform::should_hold_console(r.console_of_its_own, r.input_is_console, r.printed))
            << r.started;
    }
}
