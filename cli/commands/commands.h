// kt904r's subcommands, one file each (simple.cpp: version, reset and beep). Each keeps its
// options, its set-up on the command line and its run together. A session line is parsed by
// the same set-up as the command line, so a command is the same words in both.
#pragma once

#include "connection.h"
#include "program/key_input.h"
#include "program/output.h"
#include "publish/publish.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cli {

// What every command gets: where the reader is, the output, and in a session the reader it holds
// open and its input, which gives a key command its key.
struct Context {
    Where where;
    Output& out;
    OpenReader* held = nullptr;
    Lines* session = nullptr;
    Publisher* publisher = nullptr; // with --publish
};

// The job the parsed command line chose.
using Job = std::function<int(Context&)>;

// Runs a command's work with the reader: the session's, else one opened now and closed after
// the command. When it does not open, or a stop is asked for during the open (130), the exit
// code of that, and the work is not done.
int withReader(Context& c, const std::function<int(OpenReader&)>& work);

// The options of a command that takes none.
struct NoOptions {};

// A CLI11 check from one of ours (args.h): an empty text means the value is good.
CLI::Validator check(std::string (*rule)(const std::string&), const char* name);

// Sets the subcommand's callback to choose run with its options.
template <typename Options>
void onParsed(CLI::App* command, Job& job, std::shared_ptr<Options> options, int (*run)(Context&, const Options&))
{
    command->callback([&job, options, run] { job = [options, run](Context& c) { return run(c, *options); }; });
}

// The message for a failed parse of words: CLI11's, or one naming the word that is not a
// command; never a word of a key command that may be its key.
std::string parseFailure(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& words);

// Whether words are a key load or key temp command whose key comes from stdin (in a session,
// the next line): no --key-file, or one that is stdin.
bool keyFromStdin(const std::vector<std::string>& words);

// The refusal of a file that is stdin, in a session where stdin holds the commands.
std::string stdinInSession(const std::string& what);

// Every subcommand a session line may give.
void addCommands(CLI::App& app, Job& job);

void addUid(CLI::App& app, Job& job);
void addWrite(CLI::App& app, Job& job);
void addKey(CLI::App& app, Job& job);
void addSimple(CLI::App& app, Job& job);
void addRead(CLI::App& app, Job& job);
void addDump(CLI::App& app, Job& job);
void addRestore(CLI::App& app, Job& job);
void addWatch(CLI::App& app, Job& job);
// The session itself, on the command line only.
void addSession(CLI::App& app, Job& job);

// "3.1.0": the project's version.
const char* toolVersion();

// The reason of the failed command on stderr, in the library's words.
int failed(const Context& c, const std::string& what);

// A block or slot command's end: the library's reason when it failed, else the reader's answer.
int answered(const Context& c, bool ok, const std::string& command, const char* field, int number);

// The one tag in the field, or a message on stderr and false.
bool identify(const Context& c, const std::string& what, std::string& uid);

} // namespace cli
