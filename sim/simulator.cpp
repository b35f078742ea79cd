/*
 * One loop waits for stdin, the line or the nearest timer, serves what woke it and ends the pass
 * with the timers. Bytes from the line become frames, and each frame is a request that the model
 * answers. The reply is not sent at once but queued with a due time, and the timers send it later,
 * together with the reports of continuous mode. Console commands come through the same loop, so
 * they change model, faults and line only between requests, or at the start of one when deferred.
 * The starting tags must be set up before the loop runs.
 */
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

// Lines that come unasked start with "* ", so that a script can tell them from a command's output.
void event(const std::string& text)
{
    say("* " + text);
}

long long monotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

// rng_ takes its seed from options_, since the parameter has been moved from by then. This relies
// on options_ being declared ahead of rng_ in the class.
Simulator::Simulator(Options options, Faults faults)
    : options_(std::move(options)), faults_(std::move(faults)), rng_(options_.seed)
{
    model_.onBeep = [] { event("beep"); };
}

bool Simulator::setUp()
{
    // With no tag given the simulator starts with the default one, unless it was asked to start
    // empty.
    if (options_.tagSpecs.empty() && !options_.empty)
        options_.tagSpecs.push_back(kDefaultTagId);
    for (const std::string& spec : options_.tagSpecs) {
        Tag tag;
        const std::string error = applyTagSpec(spec, model_.known(), model_.factoryKey(), tag);
        if (!error.empty()) {
            std::fprintf(stderr, "kt904r-sim: --tag %s: %s\n", spec.c_str(), error.c_str());
            return false;
        }
        if (!model_.addTag(tag)) {
            std::fprintf(stderr, "kt904r-sim: --tag %s: at most %zu tags\n", spec.c_str(), Model::kMaxTags);
            return false;
        }
        model_.putIn(tag.id);
    }
    return true;
}

// The bytes come from the seeded generator, so the same seed and the same order of calls give the
// same noise again.
std::string Simulator::randomBytes(int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(byte(rng_));
    return bytes;
}

// A rate of 5 gives 1e9 / 5 = 200,000,000 ns between reports. A rate of 0 or less never reaches
// the division.
std::chrono::nanoseconds Simulator::reportPeriod() const
{
    if (options_.rate <= 0)
        return std::chrono::hours(1); // reports only when a tag enters
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / options_.rate));
}

// runTimers() and nextWake() both ask this, so the loop does not wake for a periodic report that
// would not be sent. The report right after A0+ does not depend on it and goes out even at rate 0.
bool Simulator::reporting() const
{
    return line_.isOpen() && model_.continuous() && !model_.field().empty() && options_.rate > 0;
}

// Replies and reports both leave through here, so noise precedes either kind. The trace shows the
// frame alone, not the noise.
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
    // Stepped before use, so the first report is 0001, and the cast wraps FFFF to 0000. A report
    // held back above uses up no number.
    reportSeq_ = static_cast<uint16_t>(reportSeq_ + 1);
    ++reports_;
    if (logReports_)
        event("report " + hexNumber(reportSeq_, 4) + " " + std::to_string(monotonicMicros()));
    transmit(encodeFrame(reportSeq_, payload), now);
}

// Keeps the queue sorted by due time, earliest in front, as runTimers() expects. The search stops
// at an equal time, so with 10, 20 and 20 queued a new 20 goes last and a new 15 goes second.
void Simulator::schedule(std::string frame, Clock::time_point due)
{
    auto at = scheduled_.end();
    while (at != scheduled_.begin() && std::prev(at)->due > due)
        --at;
    scheduled_.insert(at, Scheduled{due, std::move(frame)});
}

bool Simulator::onRequest(const Frame& frame, Clock::time_point now)
{
    const std::string& payload = frame.payload;
    if (options_.trace)
        console().err("kt904r-sim: " + traceLine("rx", encodeFrame(frame.seq, payload)) + "\n");
    ++requests_;
    // Deferred commands run before the faults are looked at, so a fault set by one already applies
    // to this request. One may also quit or close the line, hence the check that follows.
    runAfters();
    if (quit_ || !line_.isOpen())
        return false;
    if (faults_.silent)
        return true;
    if (faults_.hangupNext) {
        faults_.hangupNext = false;
        event("hangup");
        hangUp();
        return false;
    }
    // The model acts on the request even when the reply is then replaced, dropped or damaged: a
    // write takes effect although the host is told otherwise.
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
    if (reply == positiveReply(Request{Command::AutoGet, 0, {}}, "")) {
        // The report gets the reply's own due time. It still comes second, because runTimers()
        // empties the due replies before it looks at firstReport_.
        model_.restartReports();
        firstReport_ = due;
    }

    std::string bytes = encodeFrame(frame.seq, reply);
    if (faults_.dropNext > 0) {
        --faults_.dropNext;
        return true;
    }
    // A '0' becomes '1' and anything else becomes '0', so the byte is sure to differ from the
    // right one.
    if (faults_.garble && bytes.size() >= 2)
        bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
    if (faults_.tear)
        bytes.resize(bytes.size() / 2);
    // Counted when queued, not when sent: forgetLine() may still discard it.
    ++replies_;
    schedule(std::move(bytes), due);
    return true;
}

void Simulator::runAfters()
{
    // Those due are taken out first: one that adds another does not count this request for it.
    std::vector<After> due;
    for (auto it = afters_.begin(); it != afters_.end();) {
        // The current request counts, so a command with 1 left runs now and one with 3 left runs
        // at the second request after this.
        if (--it->left > 0) {
            ++it;
            continue;
        }
        due.push_back(std::move(*it));
        it = afters_.erase(it);
    }
    for (const After& after : due) {
        std::string error;
        run(*after.command, after.value, error);
        event("after: " + after.text + (error.empty() ? std::string() : ": error: " + error));
    }
}

void Simulator::hangUp()
{
    // Cleared before the line reopens, so that nothing meant for the old connection reaches the
    // new one.
    forgetLine();
    std::string error;
    if (!line_.reopen(error))
        console().err("kt904r-sim: " + error + "\n");
    if (line_.isOpen())
        event("path " + line_.path());
}

void Simulator::onLineReadable(Clock::time_point now)
{
    std::string bytes;
    const bool ok = line_.read(bytes);
    std::vector<Frame> frames;
    decoder_.feed(bytes.data(), bytes.size(), frames);
    for (const Frame& frame : frames) {
        // The remaining frames came over a line that is gone. The loop must not go on to the check
        // of ok either, which speaks of the old line and could close a reopened one.
        if (!onRequest(frame, now))
            return;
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
        // Cleared even if no report goes out, as continuous mode may have ended or the field
        // emptied since A0+. Left set, it would hold back the periodic reports and wake the loop
        // again and again.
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
        // Stepping from the planned time keeps the rate from drifting. With a 200 ms period, a
        // report due at 1000 and served at 1010 is followed at 1200; served at 1250, it is
        // followed at 1450 rather than by a burst.
        nextReport_ += reportPeriod();
        if (nextReport_ <= now)
            nextReport_ = now + reportPeriod();
    }
    if (line_.nextRecheck() && now >= *line_.nextRecheck())
        line_.recheck(now);
    line_.flush(now);
}

// Must match the conditions in runTimers(): a timer left out here fires late, and one that
// runTimers() would not act on makes the loop spin. Empty means that no timer is pending.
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
    forgetLine();
}

// Continuous mode, the report counter and the statistics belong to the reader, not to the line,
// and are kept.
void Simulator::forgetLine()
{
    decoder_.reset();
    scheduled_.clear();
    firstReport_.reset();
}

// Returns 0 after a stop or quit, 2 when the link cannot be made, and 1 for other failures. The
// path is printed only once line and link are ready, so a script can wait for it.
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
    if (!line_.link(error)) {
        std::fprintf(stderr, "kt904r-sim: %s\n", error.c_str());
        line_.close();
        return 2;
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
        // A command just handled may have closed the line, so its state is checked again here.
        if (wake.line && line_.isOpen())
            onLineReadable(Clock::now());
        if (wake.watch && line_.watchFd() >= 0)
            line_.onWatch(Clock::now());
        // Runs even in the pass that quits, so replies already due are still handed to the line.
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
        // The end of stdin is not the end of the reader, unless asked: scripts run it with none.
        stdinOpen_ = false;
        quit_ = quit_ || options_.exitOnEof;
        return;
    }
    const char* next = chunk.data();
    const char* const end = next + chunk.size();
    // A chunk may hold several commands and part of another: "out\nin" runs "out" and keeps "in"
    // for the next read. After a quit the rest is ignored.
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
    // Checked before appending, so the buffer never outgrows the limit: with 4,000 characters
    // held, 96 more fit and 97 do not.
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
        execute(stdinBuffer_);
    // The newline ends the skipping too, so one overlong line does not cost the next command.
    commandTooLong_ = false;
    stdinBuffer_.clear();
    if (prompt_ && !quit_)
        console().out(kPrompt);
}

} // namespace sim
