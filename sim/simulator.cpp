#include "simulator.h"

#include "console.h"
#include "hex.h"
#include "protocol.h"
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvelink;

namespace sim {

namespace {

constexpr const char* kPrompt = "kt904r> ";

void say(const std::string& line)
{
    console().out(line + "\n");
}

// Lines that come unasked start with "* ", so that a script can tell them from a command's output.
void event(const std::string& text)
{
    say("* " + text);
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool parseInt(const std::string& text, long low, long high, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

bool parseSwitch(const std::string& text, bool& out)
{
    if (text == "on" || text == "1") {
        out = true;
        return true;
    }
    if (text == "off" || text == "0") {
        out = false;
        return true;
    }
    return false;
}

long long monotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

constexpr const char* kHelp[] = {
    "in SPEC          put a tag into the field; SPEC is ID[:key=K][:sN=K][:bN=DATA]",
    "out [ID]         take a tag (or every tag) out of the field",
    "tags             the tags known, in the field or not",
    "show [ID]        a tag's blocks and sector keys",
    "dump [ID]        one line: dump ID BLOCK0 ... BLOCK63",
    "slots            the key slots: slot NN stored=K temp=K|- [selected]",
    "version TEXT     the reader's version text",
    "rate N           continuous reports per second (0: only when a tag enters)",
    "pace on|off      send bytes at the line rate; baud N sets the rate",
    "silent on|off    answer nothing",
    "drop N           lose the next N replies",
    "delay MS         send every reply MS later",
    "garble on|off    replies with a wrong checksum",
    "tear on|off      replies cut off halfway",
    "noise N          N random bytes before every frame",
    "burst N          N random bytes now",
    "raw HEX          these bytes now",
    "reply PAYLOAD    the next reply's payload, as given",
    "hangup           drop the line at the next request",
    "unplug / plug    the device goes away / comes back (plug prints its path)",
    "log on|off       a line '* report SEQ MICROSECONDS' for every report sent",
    "stats            counters of requests, replies and reports",
    "quit",
};

} // namespace

Simulator::Simulator(Options options, Faults faults)
    : options_(std::move(options)), faults_(std::move(faults)), rng_(options_.seed)
{
    model_.onBeep = [] { event("beep"); };
}

bool Simulator::setUp()
{
    if (options_.tagSpecs.empty() && !options_.empty)
        options_.tagSpecs.push_back(kDefaultTagId);
    for (const std::string& spec : options_.tagSpecs) {
        Tag tag;
        const std::string error = applyTagSpec(spec, model_.known(), model_.factoryKey(), tag);
        if (!error.empty()) {
            std::fprintf(stderr, "kt904r-sim: --tag %s: %s\n", spec.c_str(), error.c_str());
            return false;
        }
        model_.addTag(tag);
        model_.putIn(tag.id);
    }
    return true;
}

std::string Simulator::randomBytes(int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(byte(rng_));
    return bytes;
}

std::chrono::nanoseconds Simulator::reportPeriod() const
{
    if (options_.rate <= 0)
        return std::chrono::hours(1); // reports only when a tag enters
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / options_.rate));
}

bool Simulator::reporting() const
{
    return line_.isOpen() && model_.continuous() && !model_.field().empty() && options_.rate > 0;
}

void Simulator::transmit(const std::string& frame, Clock::time_point now)
{
    if (faults_.noise > 0)
        line_.send(randomBytes(faults_.noise), now);
    if (options_.trace)
        console().err("kt904r-sim: " + traceLine("tx", frame) + "\n");
    line_.send(frame, now);
}

void Simulator::sendReport(const std::string& payload, Clock::time_point now)
{
    if (faults_.silent || !line_.isOpen())
        return;
    reportSeq_ = static_cast<uint16_t>(reportSeq_ + 1);
    ++reports_;
    if (logReports_)
        event("report " + hexNumber(reportSeq_, 4) + " " + std::to_string(monotonicMicros()));
    transmit(encodeFrame(reportSeq_, payload), now);
}

void Simulator::schedule(std::string frame, Clock::time_point due)
{
    auto at = scheduled_.end();
    while (at != scheduled_.begin() && std::prev(at)->due > due)
        --at;
    scheduled_.insert(at, Scheduled{due, std::move(frame)});
}

void Simulator::onRequest(const Frame& frame, Clock::time_point now)
{
    const std::string& payload = frame.payload;
    if (options_.trace)
        console().err("kt904r-sim: " + traceLine("rx", encodeFrame(frame.seq, payload)) + "\n");
    ++requests_;
    if (faults_.silent)
        return;
    if (faults_.hangupNext) {
        faults_.hangupNext = false;
        event("hangup");
        unplug();
        return;
    }
    std::string reply = model_.handle(payload);
    if (faults_.replyOverride) {
        reply = *faults_.replyOverride;
        faults_.replyOverride.reset();
    }
    Clock::time_point due = now + std::chrono::milliseconds(faults_.delayMs);
    if (line_.pace)
        due += line_.byteTime() * static_cast<long>(payload.size() + kFrameOverhead); // the request's own wire time
    // Replies leave in the order the requests came, even when a shorter request read in the
    // same chunk would be due sooner.
    if (!scheduled_.empty() && scheduled_.back().due > due)
        due = scheduled_.back().due;
    // Every A0+ is followed at once by a report, the round starting again at the first tag.
    if (reply == positiveReply(Command::AutoGet, "")) {
        model_.restartReports();
        firstReport_ = due;
    }

    std::string bytes = encodeFrame(frame.seq, reply);
    if (faults_.dropNext > 0) {
        --faults_.dropNext;
        return;
    }
    if (faults_.garble && bytes.size() >= 2)
        bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
    if (faults_.tear)
        bytes.resize(bytes.size() / 2);
    ++replies_;
    schedule(std::move(bytes), due);
}

void Simulator::onLineReadable(Clock::time_point now)
{
    std::string bytes;
    const bool ok = line_.read(bytes);
    std::vector<Frame> frames;
    decoder_.feed(bytes.data(), bytes.size(), frames);
    for (const Frame& frame : frames) {
        if (!line_.isOpen())
            break;
        onRequest(frame, now);
    }
    if (!ok && line_.isOpen()) {
        event("line failed");
        unplug();
    }
}

void Simulator::runTimers(Clock::time_point now)
{
    while (!scheduled_.empty() && scheduled_.front().due <= now) {
        transmit(scheduled_.front().bytes, now);
        scheduled_.pop_front();
    }
    if (firstReport_ && now >= *firstReport_) {
        firstReport_.reset();
        if (model_.continuous() && line_.isOpen()) {
            if (const auto payload = model_.nextReport())
                sendReport(*payload, now);
        }
        nextReport_ = now + reportPeriod();
    }
    // The period starts with the report that follows A0+; none goes ahead of that reply.
    if (reporting() && !firstReport_ && now >= nextReport_) {
        // A reader does not queue reports behind a busy line; it skips them, so what reaches
        // the host is never older than one report's wire time.
        if (line_.queued() == 0) {
            if (const auto payload = model_.nextReport())
                sendReport(*payload, now);
        }
        nextReport_ += reportPeriod();
        if (nextReport_ <= now)
            nextReport_ = now + reportPeriod();
    }
    if (line_.nextRecheck() && now >= *line_.nextRecheck())
        line_.recheck(now);
    line_.flush(now);
}

std::optional<Clock::time_point> Simulator::nextWake() const
{
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (!scheduled_.empty())
        consider(scheduled_.front().due);
    if (firstReport_)
        consider(*firstReport_);
    if (reporting() && !firstReport_)
        consider(nextReport_);
    if (line_.nextRecheck())
        consider(*line_.nextRecheck());
    if (line_.pace && line_.queued() > 0)
        consider(line_.nextDue());
    return wake;
}

void Simulator::unplug()
{
    line_.close();
    decoder_.reset();
    scheduled_.clear();
    firstReport_.reset();
}

int Simulator::run()
{
    std::string error;
    if (!host_.start(error)) {
        std::fprintf(stderr, "kt904r-sim: %s\n", error.c_str());
        return 1;
    }
    if (!line_.open(error)) {
        std::fprintf(stderr, "kt904r-sim: %s\n", error.c_str());
        return 1;
    }
    say(line_.path());
    prompt_ = host_.interactive();
    if (prompt_)
        console().out(kPrompt);
    while (!quit_) {
        Wake wake;
        if (!host_.wait(line_, stdinOpen_, nextWake(), wake, error)) {
            std::fprintf(stderr, "kt904r-sim: %s\n", error.c_str());
            return 1;
        }
        if (wake.stop)
            break;
        if (wake.input)
            onStdin();
        if (wake.line && line_.isOpen())
            onLineReadable(Clock::now());
        if (wake.watch && line_.watchFd() >= 0)
            line_.onWatch(Clock::now());
        runTimers(Clock::now());
    }
    line_.close();
    return 0;
}

void Simulator::onStdin()
{
    // One read a wake, so that the line is served between the reads of a long input.
    std::string chunk;
    if (!host_.readInput(chunk)) {
        // The end of stdin is not the end of the reader: scripts run it with none.
        stdinOpen_ = false;
        return;
    }
    const char* next = chunk.data();
    const char* const end = next + chunk.size();
    while (next < end && !quit_) {
        const char* newline = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
        addToCommand(next, static_cast<size_t>((newline ? newline : end) - next));
        if (!newline)
            break;
        next = newline + 1;
        endCommand();
    }
}

void Simulator::addToCommand(const char* text, size_t size)
{
    if (commandTooLong_)
        return;
    if (stdinBuffer_.size() + size > kMaxCommand) {
        // Said once, as soon as it is known; the rest of the line is passed over unread.
        commandTooLong_ = true;
        stdinBuffer_.clear();
        say("error: a command line is at most " + std::to_string(kMaxCommand) + " characters; this one is ignored");
        return;
    }
    stdinBuffer_.append(text, size);
}

void Simulator::endCommand()
{
    if (!commandTooLong_)
        execute(trim(stdinBuffer_));
    commandTooLong_ = false;
    stdinBuffer_.clear();
    if (prompt_ && !quit_)
        console().out(kPrompt);
}

bool Simulator::executeFault(const std::string& verb, const std::string& arg, std::string& error)
{
    long number = 0;
    bool on = false;
    if (verb == "silent" || verb == "garble" || verb == "tear" || verb == "pace" || verb == "log") {
        if (!parseSwitch(arg, on)) {
            error = verb + " takes on or off";
            return true;
        }
        if (verb == "silent")
            faults_.silent = on;
        else if (verb == "garble")
            faults_.garble = on;
        else if (verb == "tear")
            faults_.tear = on;
        else if (verb == "pace")
            line_.pace = on;
        else
            logReports_ = on;
        return true;
    }
    if (verb == "drop" || verb == "delay" || verb == "noise" || verb == "burst" || verb == "baud" || verb == "rate") {
        const long high = verb == "baud" ? 1'000'000 : (verb == "delay" ? 60'000 : 10'000);
        if (!parseInt(arg, verb == "baud" ? 300 : 0, high, number)) {
            error = verb + " takes a number from " + (verb == "baud" ? "300" : "0") + " to " + std::to_string(high);
            return true;
        }
        if (verb == "drop")
            faults_.dropNext = static_cast<int>(number);
        else if (verb == "delay")
            faults_.delayMs = static_cast<int>(number);
        else if (verb == "noise")
            faults_.noise = static_cast<int>(number);
        else if (verb == "baud")
            line_.baud = static_cast<int>(number);
        else if (verb == "rate") {
            options_.rate = static_cast<double>(number);
            nextReport_ = Clock::now();
        } else if (line_.isOpen())
            line_.send(randomBytes(static_cast<int>(number)), Clock::now());
        return true;
    }
    if (verb == "hangup") {
        faults_.hangupNext = true;
        return true;
    }
    if (verb == "reply") {
        faults_.replyOverride = arg;
        return true;
    }
    if (verb == "raw") {
        const std::string hex = [&] {
            std::string digits;
            for (const char c : arg) {
                if (c != ' ')
                    digits += c;
            }
            return digits;
        }();
        if (hex.size() % 2 != 0 || !isHex(hex, hex.size())) {
            error = "raw takes pairs of hex digits";
            return true;
        }
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes += static_cast<char>(*parseHex(hex.substr(i, 2)));
        if (line_.isOpen())
            line_.send(bytes, Clock::now());
        return true;
    }
    return false;
}

void Simulator::execute(const std::string& command)
{
    if (command.empty())
        return;
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : trim(command.substr(space + 1));
    std::string error;

    auto targetId = [&]() -> std::string {
        if (!arg.empty())
            return upperHex(arg);
        return model_.field().empty() ? std::string() : model_.field().front();
    };

    if (verb == "help") {
        for (const char* line : kHelp)
            say(line);
    } else if (verb == "in") {
        Tag tag;
        error = applyTagSpec(arg, model_.known(), model_.factoryKey(), tag);
        if (error.empty()) {
            const bool entering = !model_.inField(tag.id);
            model_.addTag(tag);
            model_.putIn(tag.id);
            if (entering && model_.continuous() && line_.isOpen()) {
                sendReport(model_.reportFor(tag.id), Clock::now());
                nextReport_ = Clock::now() + reportPeriod();
            }
        }
    } else if (verb == "out") {
        if (arg.empty())
            model_.takeAllOut();
        else if (!model_.takeOut(upperHex(arg)))
            error = "no tag " + arg + " in the field";
    } else if (verb == "tags") {
        for (const auto& [id, tag] : model_.known())
            say("tag " + id + (model_.inField(id) ? " in" : " out"));
    } else if (verb == "show" || verb == "dump") {
        const Tag* tag = model_.find(targetId());
        if (!tag) {
            error = arg.empty() ? "no tag in the field" : "no tag " + arg;
        } else if (verb == "dump") {
            std::string line = "dump " + tag->id;
            for (const std::string& block : tag->blocks)
                line += " " + block;
            say(line);
        } else {
            for (int s = 0; s < kSectors; ++s) {
                say("sector " + std::to_string(s) + " key " + tag->sectorKeys[static_cast<size_t>(s)]);
                for (int b = s * kBlocksPerSector; b < (s + 1) * kBlocksPerSector; ++b)
                    say("  " + hexNumber(static_cast<uint32_t>(b), 2) + " " + tag->blocks[static_cast<size_t>(b)]);
            }
        }
    } else if (verb == "slots") {
        for (int i = 0; i < kSlots; ++i) {
            const Slot& slot = model_.slots()[static_cast<size_t>(i)];
            say("slot " + hexNumber(static_cast<uint32_t>(i + 1), 2) + " stored=" + slot.stored
                + " temp=" + (slot.temp.empty() ? "-" : slot.temp)
                + (model_.selectedSlot() == i + 1 ? " selected" : ""));
        }
    } else if (verb == "version") {
        if (arg.size() > kMaxPayload - 3 || encodeFrame(0, arg).empty())
            error = "the version text is printable ASCII, at most 252 characters";
        else
            model_.version = arg;
    } else if (verb == "unplug") {
        unplug();
    } else if (verb == "plug") {
        if (line_.isOpen() || line_.open(error))
            say("path " + line_.path());
    } else if (verb == "stats") {
        say("stats requests=" + std::to_string(requests_) + " replies=" + std::to_string(replies_)
            + " reports=" + std::to_string(reports_) + " report-seq=" + hexNumber(reportSeq_, 4)
            + " bad-frames=" + std::to_string(decoder_.droppedFrames())
            + " lost-output=" + std::to_string(console().dropped()));
    } else if (verb == "quit" || verb == "exit") {
        quit_ = true;
    } else if (!executeFault(verb, arg, error)) {
        error = "unknown command '" + verb + "' (try help)";
    }
    say(error.empty() ? "ok" : "error: " + error);
}

} // namespace sim
