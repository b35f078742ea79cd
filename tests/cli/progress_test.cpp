// The progress bar on a terminal, and on a terminal that others write to.
#include "cli_sim.h"

#include <algorithm>

namespace {

using namespace clitest;

// The rows a terminal shows for text: a carriage return goes to the row's start, ESC[K erases
// the rest of the row, anything else is written over what is there.
std::vector<std::string> screenRows(const std::string& text)
{
    std::vector<std::string> rows(1);
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string& row = rows.back();
        if (text[i] == '\r') {
            column = 0;
        } else if (text[i] == '\n') {
            rows.emplace_back();
            column = 0;
        } else if (text.compare(i, 3, "\033[K") == 0) {
            row.resize(std::min(row.size(), column));
            i += 2;
        } else {
            if (column >= row.size())
                row.resize(column + 1, ' ');
            row[column++] = text[i];
        }
    }
    while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos)
        rows.pop_back();
    return rows;
}

// The bar shows on a terminal only, and never with --quiet; stdout stays clean either way.
TEST_CASE("progress.terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        bool bar;
    } cases[] = {
        {"dump on a terminal", {"dump"}, true, true},
        {"read range on a terminal", {"read", "00-3F"}, true, true},
        {"dump to a pipe", {"dump"}, false, false},
        {"quiet", {"--quiet", "dump"}, true, false},
        {"one block", {"read", "05"}, true, false},
    };
    for (const Case& c : cases) {
        check::With with(c.name);
        Options options;
        options.stderrTerminal = c.terminal;
        const Result r = sim.kt(c.args, options);
        CHECK_EQ(r.code, 0);
        CHECK_EQ(contains(r.err, "64/64 blocks"), c.bar);
        CHECK_EQ(r.err.empty(), !c.bar);
        CHECK(!contains(r.out, "blocks/s"));
    }
}

// stdout on the bar's terminal: each block line on a row of its own, the bar gone at the end.
TEST_CASE("progress.shared-terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    Options options;
    options.sharedTerminal = true;
    const Result r = sim.kt({"read", "00-3F"}, options);
    CHECK_EQ(r.code, 0);
    const std::vector<std::string> rows = screenRows(r.err);
    CHECK_EQ(rows.size(), 64u);
    for (size_t i = 0; i < rows.size(); ++i) {
        check::With with("row " + std::to_string(i));
        CHECK_EQ(rows[i].size(), 35u);
        CHECK_EQ(rows[i].find("blocks"), std::string::npos);
    }
}

} // namespace
