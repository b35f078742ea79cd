#include "output.h"

#include "os.h"
#include "orvelink/hex.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Values from the reader are escaped as messages are: none can start a second line.
std::string textLine(const Record& record)
{
    std::string line;
    for (const auto& [name, value] : record) {
        if (name == "reason")
            continue;
        if (!line.empty())
            line += ' ';
        line += value.is_string() ? orvelink::shown(value.get<std::string>()) : value.dump();
    }
    return line;
}

// A session's status lines begin with "status"; a result line that would (a reader's version
// text, say, after any blanks) has that first letter escaped as \x73, so none reads as one.
std::string unforgeable(std::string line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 6, "status") == 0)
        line.replace(start, 1, "\\x73");
    return line;
}

// Why a command that ended with code failed, in a word.
std::string reasonOf(int code, const std::string& given)
{
    if (!given.empty())
        return given;
    return code == 2 ? kReasonUsage : code == 130 ? kReasonStopped : kReasonFailed;
}

std::string jsonLine(const Record& record)
{
    // A stand-in library's text need not be UTF-8; a bad byte must not end the program.
    return jsonObject(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// stderr as stdout is written: each text in one write straight to the descriptor, no C runtime
// buffer between (one that hands a console a character at a time, each write of its own).
bool toStderr(const std::string& text)
{
    return os::writeAll(os::Stream::Err, text).empty();
}

// What follows on the bar's row goes there only once the bar is off it: a write that the stop
// cut short is written again (on POSIX the stop ends a terminal's write that waits, as under
// flow control; on Windows a console's write is never cut). Each of the bar's texts starts at
// the row's first column and covers all the row held, so one written twice shows as once; the
// stop cuts once.
void putBar(const std::string& text)
{
    if (!toStderr(text) && os::StopSignals::requested())
        toStderr(text);
}

std::string clock(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

nlohmann::ordered_json jsonObject(const Record& record)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record)
        object[name] = value;
    return object;
}

bool Output::print(const Record& record)
{
    if (tap_)
        tap_(record);
    if (json_)
        return write(jsonLine(record) + "\n");
    return write((session_ ? unforgeable(textLine(record)) : textLine(record)) + "\n");
}

Record Output::statusRecord(int code) const
{
    Record record = {{"status", code}};
    if (code != 0) {
        if (!lastError_.empty())
            record.push_back({"error", lastError_});
        record.push_back({"reason", reasonOf(code, lastReason_)});
    }
    return record;
}

bool Output::status(int code)
{
    if (json_)
        return write(jsonLine(statusRecord(code)) + "\n");
    // The error is escaped already.
    return write("status " + std::to_string(code) + (code != 0 && !lastError_.empty() ? " " + lastError_ : "") + "\n");
}

// Straight to the descriptor, unbuffered: a script reading a pipe sees each line as it happens,
// and nothing is left in a buffer for exit to block on when nobody reads the pipe.
bool Output::write(const std::string& text)
{
    if (failed_)
        return false;
    Progress* bar = bar_ && bar_->sharesScreen_ ? bar_ : nullptr;
    if (bar)
        bar->clear();
    if (const std::string why = os::writeAll(os::Stream::Out, text); !why.empty()) {
        failed_ = true;
        // A stop ends a write that nobody reads (a full pipe): that is no fault of the output.
        if (os::StopSignals::requested())
            error("stopped by a signal before the output was written", kReasonStopped);
        else
            error("cannot write the output: " + why, kReasonOutput);
    }
    if (bar)
        bar->draw();
    return !failed_;
}

void Output::error(const std::string& text, const std::string& reason) const
{
    lastError_ = orvelink::shown(text);
    if (!reason.empty())
        lastReason_ = reason;
    // A message takes the progress bar's line; the bar draws itself again below it.
    if (bar_)
        bar_->clear();
    toStderr("kt904r: " + lastError_ + "\n");
    if (bar_)
        bar_->draw();
}

void Output::prompt(const std::string& text) const
{
    toStderr(text);
}

void Output::note(const std::string& text, const std::string& reason) const
{
    if (!reason.empty())
        lastReason_ = reason;
    if (!quiet_)
        error(text, reason);
}

Progress::Progress(size_t total, const Output& out)
    : out_(out), total_(total), shown_(!out.quiet() && total > 1 && os::isTerminal(os::Stream::Err)),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
    if (!shown_)
        return;
    escapes_ = os::takesEscapes(os::Stream::Err);
    sharesScreen_ = os::isTerminal(os::Stream::Out);
    out_.bar_ = this;
    draw();
}

Progress::~Progress()
{
    if (!shown_)
        return;
    clear();
    out_.bar_ = nullptr;
}

void Progress::clear()
{
    putBar(escapes_ ? "\r\033[K" : "\r" + std::string(width_, ' ') + "\r");
}

void Progress::step()
{
    ++done_;
    // A terminal needs no more than ten frames a second.
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && (done_ == total_ || now - lastDraw_ >= std::chrono::milliseconds(100))) {
        lastDraw_ = now;
        draw();
    }
}

void Progress::draw()
{
    constexpr size_t width = 24;
    const size_t filled = total_ ? done_ * width / total_ : width;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? done_ / elapsed : 0;
    std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    bar += std::to_string(done_) + "/" + std::to_string(total_) + " blocks";
    if (done_ > 0 && rate > 0) {
        char figures[64];
        std::snprintf(figures, sizeof figures, "  %.1f blocks/s  %s left", rate, clock((total_ - done_) / rate).c_str());
        bar += figures;
    }
    // What is left of a longer bar: erased, or covered.
    const size_t drawn = bar.size();
    if (escapes_)
        bar += "\033[K";
    else if (drawn < width_)
        bar += std::string(width_ - drawn, ' ');
    width_ = std::max(width_, drawn);
    putBar("\r" + bar);
}

} // namespace cli
