// The operator's commands on stdin, as one table that is known when compiling: the console's
// 'help' and its dispatch read it, and the command-line options that set the same things name its
// rows through commandNamed, so a name that is not in it does not compile (main.cpp).
#pragma once

#include "commands.h"
#include "console.h"
#include "hex.h"
#include "simulator.h"

#include <string>
#include <string_view>

namespace sim {

// The reasons a text argument is refused before its command runs (commands.cpp).
std::string checkVersion(const std::string& text);
std::string checkRaw(const std::string& text);
std::string checkReply(const std::string& text);

// Being a static member of Simulator, the table lets its lambdas reach the simulator's private
// state through s. They capture nothing, so all they work on comes in as the simulator, the parsed
// argument v and the error text e. The two numbers after the argument's name are the range of a
// Number, and 0, 0 in the other rows. 'help' prints rows in this order, so a new row's place here
// is its place there.
inline constexpr ConsoleCommand Simulator::kCommands[] = {
    {"in", Argument::Text, "SPEC", 0, 0, "put a tag into the field; SPEC is ID[:key=K][:sN=K][:bN=DATA]",
     [](S& s, V v, E e) { s.putIn(v.text, e); }},
    {"out", Argument::Text, "[ID]", 0, 0, "take a tag (or every tag) out of the field",
     [](S& s, V v, E e) {
         // No ID means every tag, and that cannot fail. A given ID is put in upper case for the
         // lookup, but the error repeats it as typed.
         if (v.text.empty())
             s.model_.takeAllOut();
         else if (!s.model_.takeOut(orvelink::upperHex(v.text)))
             e = "no tag " + v.text + " in the field";
     }},
    {"tags", Argument::None, "", 0, 0, "the tags known, in the field or not",
     [](S& s, V, E) {
         for (const auto& [id, tag] : s.model_.known())
             say("tag " + id + (s.model_.inField(id) ? " in" : " out"));
     },
     {}, true},
    {"show", Argument::Text, "[ID]", 0, 0, "a tag's blocks and sector keys",
     [](S& s, V v, E e) { s.show(v.text, false, e); }, {}, true},
    {"dump", Argument::Text, "[ID]", 0, 0, "one line: dump ID BLOCK0 ... BLOCK63",
     [](S& s, V v, E e) { s.show(v.text, true, e); }, {}, true},
    {"slots", Argument::None, "", 0, 0, "the key slots: slot NN stored=K temp=K|- [selected]",
     [](S& s, V, E) {
         // Slots count from 1 for the operator and from 0 in the array, and the number is shown in
         // hex: index 15 prints as "slot 10".
         for (int i = 0; i < orvelink::kSlots; ++i) {
             const Slot& slot = s.model_.slots()[static_cast<size_t>(i)];
             // An empty temp means that no temporary key is set and shows as "-". selectedSlot()
             // counts from 1, hence the comparison with i + 1.
             say("slot " + orvelink::hexNumber(static_cast<uint32_t>(i + 1), 2) + " stored=" + slot.stored
                 + " temp=" + (slot.temp.empty() ? "-" : slot.temp)
                 + (s.model_.selectedSlot() == i + 1 ? " selected" : ""));
         }
     },
     {}, true},
    {"version", Argument::Text, "TEXT", 0, 0, "the reader's version text (none: an empty one)",
     [](S& s, V v, E) { s.model_.version = v.text; }, "version [TEXT]", false, checkVersion},
    {"rate", Argument::Number, "N", 0, 10'000, "continuous reports per second (0: only when a tag enters)",
     [](S& s, V v, E) {
         // Making the next report due now lets the new rate take effect at once, instead of after
         // a wait set under the old one.
         s.options_.rate = static_cast<double>(v.number);
         s.nextReport_ = Clock::now();
     }},
    {"pace", Argument::Switch, "on|off", 0, 0, "send bytes at the line rate",
     [](S& s, V v, E) { s.line_.pace = v.on; }},
    {"baud", Argument::Number, "N", 300, 1'000'000, "the line rate: the pacing's, and a served device's",
     [](S& s, V v, E e) { s.line_.setBaud(static_cast<int>(v.number), e); }},
    {"silent", Argument::Switch, "on|off", 0, 0, "answer nothing",
     [](S& s, V v, E) { s.faults_.silent = v.on; }},
    {"drop", Argument::Number, "N", 0, 10'000, "lose the next N replies",
     [](S& s, V v, E) { s.faults_.dropNext = static_cast<int>(v.number); }},
    {"delay", Argument::Number, "MS", 0, 60'000, "send every reply MS later",
     [](S& s, V v, E) { s.faults_.delayMs = static_cast<int>(v.number); }},
    {"garble", Argument::Switch, "on|off", 0, 0, "replies with a wrong checksum",
     [](S& s, V v, E) { s.faults_.garble = v.on; }},
    {"tear", Argument::Switch, "on|off", 0, 0, "replies cut off halfway",
     [](S& s, V v, E) { s.faults_.tear = v.on; }},
    {"noise", Argument::Number, "N", 0, 10'000, "N random bytes before every frame",
     [](S& s, V v, E) { s.faults_.noise = static_cast<int>(v.number); }},
    {"burst", Argument::Number, "N", 0, 10'000, "N random bytes now",
     [](S& s, V v, E) {
         // With the line closed the burst is skipped without an error.
         if (s.line_.isOpen())
             s.line_.send(s.randomBytes(static_cast<int>(v.number)), Clock::now());
     }},
    {"raw", Argument::Text, "HEX", 0, 0, "these bytes now", [](S& s, V v, E) { s.sendRaw(v.text); },
     {}, false, checkRaw},
    {"reply", Argument::Text, "PAYLOAD", 0, 0, "the next reply's payload, as given",
     [](S& s, V v, E) { s.faults_.replyOverride = v.text; }, {}, false, checkReply},
    {"hangup", Argument::None, "", 0, 0,
     "at the next request, drop the line unanswered; the device is back at once\n"
     "(a new pseudo-terminal, '* path P'; the --link follows)", [](S& s, V, E) { s.faults_.hangupNext = true; }},
    {"unplug", Argument::None, "", 0, 0, "the device goes away / comes back (plug prints its path)",
     [](S& s, V, E) { s.unplug(); }, "unplug / plug"},
    {"plug", Argument::None, "", 0, 0, {},
     [](S& s, V, E e) {
         // The link is renewed only after this call has opened the line. On a line already open
         // neither step runs, and plug just prints the path again.
         if (!s.line_.isOpen() && s.line_.open(e))
             s.line_.link(e);
         // Tested again because opening may have failed. A failed link still leaves the line open,
         // so the path is printed along with the error in e.
         if (s.line_.isOpen())
             say("path " + s.line_.path());
     },
     {}, true},
    {"after", Argument::Text, "N COMMAND", 0, 0,
     "run COMMAND as the Nth request from now arrives, before it is answered\n"
     "(after 3 hangup, after 2 reply K0-02); alone: those waiting; 'after clear' drops them",
     [](S& s, V v, E e) { s.addAfter(v.text, e); }, {}, true},
    {"log", Argument::Switch, "on|off", 0, 0, "a line '* report SEQ MICROSECONDS' for every report sent",
     [](S& s, V v, E) { s.logReports_ = v.on; }},
    {"stats", Argument::None, "", 0, 0, "counters of requests, replies and reports",
     [](S& s, V, E) {
         // All counters are decimal except report-seq, which is four hex digits.
         say("stats requests=" + std::to_string(s.requests_) + " replies=" + std::to_string(s.replies_)
             + " reports=" + std::to_string(s.reports_) + " report-seq=" + orvelink::hexNumber(s.reportSeq_, 4)
             + " bad-frames=" + std::to_string(s.decoder_.droppedFrames())
             + " lost-output=" + std::to_string(console().dropped()));
     },
     {}, true},
    {"quit", Argument::None, "", 0, 0, "stop", [](S& s, V, E) { s.quit_ = true; }, "quit / exit"},
    {"exit", Argument::None, "", 0, 0, {}, [](S& s, V, E) { s.quit_ = true; }},
    {"help", Argument::None, "", 0, 0, "these commands",
     [](S&, V, E) {
         // Rows with an empty help text, plug and exit, are skipped because the labels of unplug
         // and quit show them. Without a label the left column is the verb and its argument's
         // name, "rate N", or the verb alone when that name is empty, which avoids a trailing
         // space.
         for (const ConsoleCommand& command : commands()) {
             if (!command.help.empty())
                 say(helpLine(!command.label.empty()
                                  ? std::string(command.label)
                                  : std::string(command.verb) + (*command.argName ? " " : "") + command.argName,
                              command.help, 17));
         }
     },
     {}, true},
};

// The row of a verb; a verb that has none is an error when compiling.
consteval const ConsoleCommand* commandNamed(std::string_view verb)
{
    // The first match is the only one, since wellFormed refuses a table with a repeated verb. The
    // pointer stays valid for the whole run because the table has static storage.
    for (const ConsoleCommand& command : Simulator::kCommands) {
        if (verb == command.verb)
            return &command;
    }
    // Reaching a throw during constant evaluation is a compile error, so nothing is ever thrown at
    // run time.
    throw "no console command of that name";
}

namespace table {

// Whether a 'help' label names the verb: "quit / exit" names exit.
consteval bool labelNames(std::string_view text, std::string_view verb)
{
    // An occurrence inside a longer word does not end the search. For "plug" in "unplug / plug"
    // the match at 2 fails because 'n' precedes it; the search resumes at 3 and finds the one at
    // 9, which has a space before it and the end of the text after it.
    for (size_t at = text.find(verb); at != std::string_view::npos; at = text.find(verb, at + 1)) {
        const size_t end = at + verb.size();
        // Only a space or an end of the text bounds a verb, so a label needs spaces around its
        // slash: "quit/exit" would name neither.
        if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' '))
            return true;
    }
    return false;
}

// Every row has a verb of its own and is in 'help': by a line of its own or named in another's
// label. (No pointer is tested for null here: with the sanitizers, GCC cannot do that when
// compiling.)
consteval bool wellFormed()
{
    // Comparing every row with every other costs time only when compiling.
    for (const ConsoleCommand& command : Simulator::kCommands) {
        if (!*command.verb)
            return false;
        bool listed = !command.help.empty();
        for (const ConsoleCommand& other : Simulator::kCommands) {
            // The addresses keep a row from being compared with itself; the string_view makes the
            // comparison one of text, not of pointers.
            if (&other != &command && std::string_view(other.verb) == command.verb)
                return false;
            // The other row needs a help text of its own, as 'help' would otherwise skip it and
            // never print its label. So exit, with no help text, counts as listed through quit's
            // "quit / exit", and would stop the build if quit lost its help text.
            listed = listed || (!other.help.empty() && labelNames(other.label, command.verb));
        }
        if (!listed)
            return false;
    }
    return true;
}

// A new row that repeats a verb or that 'help' would not show fails here, in each source file that
// includes this header.
static_assert(wellFormed(), "a console command without a verb of its own or a line in 'help'");

} // namespace table

} // namespace sim
