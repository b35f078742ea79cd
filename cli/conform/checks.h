// What the checks share: the codes, the exchanges they are made of, the reports they watch.
// Each file beside it holds the checks of one section of docs/protocol.md, as rows.
#pragma once

#include "conform_tester.h"
#include "frame.h"
#include "program/args.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace cli::conform {

// The codes, from the library's table.
inline const std::string kHello = code(orvelink::Command::Hello);
inline const std::string kAuto = code(orvelink::Command::AutoGet);
inline const std::string kOnce = code(orvelink::Command::OnceGet);
inline const std::string kRead = code(orvelink::Command::ReadBlock);
inline const std::string kWrite = code(orvelink::Command::WriteBlock);
inline const std::string kSelect = code(orvelink::Command::SelectKey);
inline const std::string kStore = code(orvelink::Command::LoadKey);
inline const std::string kTemp = code(orvelink::Command::TempKey);
inline const std::string kVersion = code(orvelink::Command::Version);
inline const std::string kReset = code(orvelink::Command::Reset);
inline const std::string kBeep = code(orvelink::Command::Beep);

const std::string kData = "[0-9A-F]{32}";
constexpr int kQuietMs = 3 * static_cast<int>(kPeriodMs);     // how long "no report" is watched
constexpr double kImmediateMs = kPeriodMs / 2;                 // "right after": well before the period's next
constexpr auto kTrafficTime = std::chrono::milliseconds(1500); // continuous mode under reads
inline const std::string kZeros(32, '0');

// A negative reply to a code the table has not.
std::string refusedAs(const std::string& codeText, int error);
double msBetween(Clock::time_point from, Clock::time_point to);
std::string shownMs(double value);
// Every hex digit changed, so that a write is seen to change the block.
std::string complement(const std::string& hex);
// The --allow-store slot, as two digits.
std::string slot(const Tester& t);
// Selects a slot whose temporary key is not the tag's.
bool selectWrongKey(Tester& t, const std::string& s);
// Reads on until `count` reports are there or ms pass.
bool awaitReports(Tester& t, size_t count, int ms);
// What is wrong with the reports so far: a frame, the tag named, a counter gap.
std::string reportFault(Tester& t, int* last = nullptr);

// Requests in turn, each with the reply it must get: the first that does not get it fails the check.
struct Exchange {
    std::string request;
    std::string reply;
};
Outcome expectAll(Tester& t, std::initializer_list<Exchange> exchanges, const std::string& evidence);

// Continuous mode on, then `stop`: no report may follow its reply.
Outcome stopsReports(Tester& t, const std::string& stop);

// The checks of each section, in the document's order.
std::vector<Check> lineChecks();     // 1
std::vector<Check> frameChecks();    // 2
std::vector<Check> requestChecks();  // 3
std::vector<Check> keyChecks();      // 4
std::vector<Check> reportChecks();   // 5
std::vector<Check> timingChecks();   // 6

} // namespace cli::conform
