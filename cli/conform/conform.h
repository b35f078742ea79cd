// kt904r conform: a reader on a device checked against docs/protocol.md, on the wire itself.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace cli {

struct Context;

// Adds the subcommand; when it is chosen, job is set to run it.
void addConform(CLI::App& app, std::function<int(Context&)>& job);

} // namespace cli
