// --json: one object a line, its fields named.
#include "cli_sim.h"

namespace {

using namespace clitest;

// --json: one object per line, the same fields as the text line in the same order.
TEST_CASE("json.fields")
{
    Sim sim({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(sim.process.started());
    const std::string dumpFile = temporaryPath("json.json");
    const std::vector<std::vector<std::string>> commands = {
        {"uid"}, {"watch", "--count", "2"}, {"read", "03-05"}, {"write", "09", kData}, {"key", "select", "01"},
        {"version"}, {"beep"}, {"dump", "-o", dumpFile}, {"restore", dumpFile},
    };
    for (const std::vector<std::string>& args : commands) {
        check::With with(joined(args));
        const Result text = sim.kt(args);
        std::vector<std::string> jsonArgs = args;
        jsonArgs.insert(jsonArgs.begin(), "--json");
        const Result json = sim.kt(jsonArgs);
        CHECK_EQ(json.code, text.code);
        REQUIRE(json.lines.size() == text.lines.size() && !json.lines.empty());
        for (size_t i = 0; i < json.lines.size(); ++i) {
            const Json object = Json::parse(json.lines[i], nullptr, false);
            REQUIRE(object.is_object());
            std::string values;
            // The reason, a word for a program, is the JSON form's only; it is there with every error.
            CHECK_EQ(object.contains("reason"), object.contains("error"));
            for (const auto& [name, value] : object.items()) {
                if (name != "reason")
                    values += (values.empty() ? "" : " ") + (value.is_string() ? value.get<std::string>() : value.dump());
            }
            if (args[0] != "watch") // the report counter moves on between the two runs
                CHECK_EQ(values, text.lines[i]);
        }
    }
    std::remove(dumpFile.c_str());
}

} // namespace
