// What kt904r prints: result lines on stdout (text or one JSON object per line), messages for a
// person on stderr, and the progress bar.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// One result line: its fields in order. The text form is the values joined by spaces,
// the JSON form an object with the same names. A field "reason" (why it failed, in a word a
// program can compare: reader.h's text, or one of the tool's own below) is in the JSON form only.
using Record = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

class Progress;

// A record as one JSON object, its fields in order.
nlohmann::ordered_json jsonObject(const Record& record);
// The tool's own reasons for a failure, beside reader.h's texts.
inline constexpr const char* kReasonUsage = "Usage error";
inline constexpr const char* kReasonStopped = "Stopped";
inline constexpr const char* kReasonTags = "More than one tag";
inline constexpr const char* kReasonOtherTag = "Another tag";
inline constexpr const char* kReasonVerify = "Verify failed";
inline constexpr const char* kReasonOutput = "Output failed";
inline constexpr const char* kReasonFailed = "Failed";

class Output {
public:
    Output(bool json, bool quiet) : json_(json), quiet_(quiet) {}

    // False once stdout cannot be written (a closed pipe, say); the caller stops.
    bool print(const Record& record);
    // Sees every record print is given (--publish); none for an empty function.
    void tap(std::function<void(const Record&)> listener) { tap_ = std::move(listener); }
    // A session's line after each command: "status N" and the last error, if any. In a text
    // session no result line reads as one (inSession()).
    bool status(int code);
    // The fields of that line: status, and error and reason when it is not 0.
    Record statusRecord(int code) const;
    void inSession() { session_ = true; }
    // Raw text (a dump) on stdout.
    bool write(const std::string& text);
    bool failed() const { return failed_; }

    // "kt904r: ..." on stderr, escaped (texts from files and the command line among them):
    // errors always, notes unless --quiet.
    void error(const std::string& text, const std::string& reason = {}) const;
    // A note's reason is kept for the status line even when --quiet keeps the note back.
    void note(const std::string& text, const std::string& reason = {}) const;
    // A question to the person at the terminal, on stderr, with no newline.
    void prompt(const std::string& text) const;
    bool quiet() const { return quiet_; }
    bool json() const { return json_; }
    // The last error since forget(), for a session's status line.
    const std::string& lastError() const { return lastError_; }
    void forget()
    {
        lastError_.clear();
        lastReason_.clear();
    }

private:
    friend class Progress;

    bool json_;
    bool quiet_;
    bool session_ = false;
    bool failed_ = false;
    mutable Progress* bar_ = nullptr; // the bar on stderr, while one is shown
    mutable std::string lastError_;
    std::function<void(const Record&)> tap_;
    mutable std::string lastReason_;
};

// Blocks done, rate and time left on stderr, only when it is a terminal and not --quiet. A
// message or a result line on the same screen takes the bar's line, and the bar comes back below.
class Progress {
public:
    Progress(size_t total, const Output& out);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step();

private:
    friend class Output;

    void draw();
    // Takes the bar off its line: erases it, or covers it with spaces where escapes are not taken.
    void clear();

    const Output& out_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
    bool escapes_ = true;
    bool sharesScreen_ = false; // stdout is a terminal too
    size_t width_ = 0;          // the longest bar drawn
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

} // namespace cli
