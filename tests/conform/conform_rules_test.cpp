// Every check of kt904r conform quotes its rule from docs/protocol.md and names a section the
// document has: a rule reworded or a section renumbered there shows here.
#include "check.h"

#include "conform/conform_tester.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The document as text: no code marks, no emphasis, every run of white space one space.
std::string plainText(std::string text)
{
    text = std::regex_replace(text, std::regex("`"), "");
    text = std::regex_replace(text, std::regex("\\*\\*([^*]+)\\*\\*"), "$1");
    text = std::regex_replace(text, std::regex("\\*([A-Za-z]+)\\*"), "$1");
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

std::string slurp(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A rule's quoted pieces, " ... " between them.
std::vector<std::string> pieces(const std::string& rule)
{
    std::vector<std::string> all;
    const std::string gap = " ... ";
    for (size_t from = 0;;) {
        const size_t at = rule.find(gap, from);
        all.push_back(rule.substr(from, at - from));
        if (at == std::string::npos)
            return all;
        from = at + gap.size();
    }
}

} // namespace

TEST_CASE("conform.rules.quoted")
{
    const std::string document = slurp(KT904R_PROTOCOL_MD);
    REQUIRE(!document.empty());
    const std::string plain = plainText(document);
    for (const cli::conform::Check& c : cli::conform::checks()) {
        check::With with(c.section + " " + c.name);
        const bool top = c.section.find('.') == std::string::npos;
        CHECK(document.find(top ? "\n## " + c.section + ". " : "\n### " + c.section + " ") != std::string::npos);
        CHECK(!c.rule.empty());
        for (const std::string& piece : pieces(c.rule))
            CHECK(plain.find(piece) != std::string::npos);
    }
}
