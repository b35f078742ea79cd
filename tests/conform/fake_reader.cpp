// A reader written from docs/protocol.md alone, on a pseudo-terminal, for the conform tests:
// `fake_reader [--empty] [--break NAME]` prints the device path, then serves it until stdin
// ends. Each --break breaks one rule of the document, so that kt904r conform can be seen to
// catch it; FAULT:CODE (crc:E2, say) breaks only the replies to one command. Nothing here is
// shared with the library or the simulator.
#include "frames.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <deque>
#include <iterator>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::set<std::string> kBreaks = {
    "bad-crc",          // every reply with a wrong CRC
    "lowercase-echo",   // the sequence copied into the reply as it came, in lowercase too
    "wrong-error-code", // a block or slot out of range answered 05 instead of 03
    "order-swapped",    // K1 to block 00 refused as read-only before the key is checked
    "block0-writable",  // K1 to block 00 written
    "auth-ignored",     // K0 and K1 never check the key
    "reset-keeps-temp", // E2 leaves the temporary keys
    "no-repeat-report", // a repeated A0 gets no report right after it
    "period-off",       // a report every 250 ms
    "drop-second",      // a request that comes right behind an E1 in one read is lost
    "no-resync",        // after noise, bytes are passed over up to the next ETX, STX too
    "late-reply",       // every reply 250 ms after the request
    "e0-keeps-reports", // E0 does not stop continuous identification
    "stx-dropped",      // an STX in the length, sequence or CRC, or where ETX belongs, drops the frame and starts none
    "side-by-side",     // requests handled side by side, each answered when done: K0, K1 and A1 take 30 ms
    "write-any-key",    // K1 never checks the key (K0 does)
    "short-write",      // K1 takes 1-32 digits of data, the rest zero
    "write-locks",      // a K1 with a wrong key writes, and the block is read-only from then on
    "hangup-at-bad-crc", // a request with a wrong CRC hangs the line up
    "seq-drop-skips",   // a frame dropped in its sequence field: everything up to the next ETX passed over, STX too
    "crc-unchecked",    // a request with a wrong CRC answered
    "length-unchecked", // ETX taken wherever it comes, whatever the length says
    "lowercase-crc-dropped", // a CRC in lowercase digits drops the frame
    "zero-seq-dropped", // a request with sequence 0000 not answered
    "status-taken",     // a status character after the code passed over: E0+ answered as E0
    "a1-wrong-later",   // every A1 after the first names another tag
    "version-long",     // E1+ with 253 characters
    "no-tag-as-auth",   // K0 with no tag answered 02
    "short-payload-code", // a payload shorter than 2 characters answered with itself as the code
    "format-before-code", // a code not in the table with arguments that are not hex answered 05
    "range-before-format", // a block or slot out of range answered 03 before the rest of the arguments is looked at
    "key-before-range", // K0 and K1 check the key before the block's range
    "block0-id-wrong",  // block 00 holds another identifier than A1 gives
    "auth-sticks",      // once a block is read or written with the right key, the key is not looked at again until K2 or E2
    "temp-key-once",    // a slot's temporary key, once set, stays until E2
    "k3-ignored",       // K3 answered but nothing stored
    "reset-keeps-slot", // E2 leaves the slot selected
    "reset-restores-stored", // E2 puts every stored key back to FFFFFFFFFFFF
    "e2-keeps-reports", // E2 does not stop continuous identification
    "report-waits",     // the report after A0+ from idle comes a period later
    "counter-restarts", // E0 and E2 start the report counter again
    "reports-wait-reads", // no report within 20 ms of a K0
    "reset-twice-refused", // an E2 right after an E2 answered E2-04
    "trailer-refused",  // K0 of a sector's last block answered 03, as if that block held the sector's keys
};

// What FAULT:CODE does to the replies to CODE.
const std::set<std::string> kFaults = {
    "crc",     // a wrong CRC
    "length",  // a length field one more than the payload
    "control", // a control byte in the payload
    "refuse",  // CODE-04 instead
    "silent",  // no reply
};

std::string broken;
std::string fault;     // of FAULT:CODE
std::string faultCode;

bool is(const char* name)
{
    return broken == name;
}

bool takeBreak(const std::string& name)
{
    if (kBreaks.count(name)) {
        broken = name;
        return true;
    }
    const size_t colon = name.find(':');
    if (colon == std::string::npos || !kFaults.count(name.substr(0, colon)) || name.size() != colon + 3)
        return false;
    fault = name.substr(0, colon);
    faultCode = name.substr(colon + 1);
    return true;
}

// A reply, not a report, to the command FAULT:CODE breaks.
bool faulty(const std::string& payload, const char* kind)
{
    return fault == kind && payload.size() >= 3 && payload[2] != '*' && payload.compare(0, 2, faultCode) == 0;
}

using frames::hex;
using frames::isHex;

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string frame(const std::string& seq, std::string payload)
{
    if (faulty(payload, "control"))
        payload.insert(3, "\x07");
    const size_t length = payload.size() + (faulty(payload, "length") ? 1 : 0);
    const std::string inner = hex(static_cast<unsigned>(length), 2) + seq + payload;
    uint16_t crc = frames::crc(inner);
    if ((is("bad-crc") && payload.size() >= 3 && payload[2] != '*') || faulty(payload, "crc"))
        crc ^= 1;
    return frames::wrap(inner, crc);
}

struct Slot {
    std::string stored = "FFFFFFFFFFFF";
    std::string temp;
    const std::string& key() const { return temp.empty() ? stored : temp; }
};

struct Reader {
    bool tag = true;
    std::string id = "04A1B2C3D4E5F607";
    std::array<std::string, 64> blocks;
    std::array<Slot, 33> slots; // 1-32
    std::set<int> locked;       // write-locks
    int selected = 1;
    bool continuous = false;
    uint16_t counter = 0;
    Clock::time_point nextReport {};
    bool reportNow = false;
    int identified = 0;          // a1-wrong-later
    bool authenticated = false;  // auth-sticks
    Clock::time_point lastRead {}; // reports-wait-reads
    std::string lastCode;          // reset-twice-refused

    Reader()
    {
        blocks.fill(std::string(32, '0'));
        blocks[0] = id + std::string(16, '0');
        blocks[1] = "00112233445566778899AABBCCDDEEFF"; // not what a short write of zeros leaves
    }

    std::string refuse(const std::string& code, int error) { return code + "-" + hex(static_cast<unsigned>(error), 2); }

    // The reply's payload; empty for none.
    std::string handle(const std::string& p)
    {
        const std::string before = std::exchange(lastCode, p.substr(0, 2));
        if (is("reset-twice-refused") && p == "E2" && before == "E2")
            return refuse("E2", 4);
        if (p.size() < 2)
            return is("short-payload-code") ? p + "-04" : "?\?-04";
        std::string code = p.substr(0, 2), args = p.substr(2);
        if (is("status-taken") && !args.empty() && std::string("+-*").find(args[0]) != std::string::npos)
            args.erase(0, 1);
        static const std::set<std::string> codes = {"E0", "A0", "A1", "K0", "K1", "K2", "K3", "K4", "E1", "E2", "E3"};
        if (!codes.count(code))
            return refuse(code, is("format-before-code") && !args.empty() && !isHex(args) ? 5 : 4);
        if (code == faultCode && fault == "refuse")
            return refuse(code, 4);
        if (code == faultCode && fault == "silent")
            return {};
        const bool block = code == "K0" || code == "K1", slot = code[0] == 'K' && !block;
        size_t want = (block || slot ? 2 : 0) + (code == "K1" ? 32 : code == "K3" || code == "K4" ? 12 : 0);
        if (code == "K1" && is("short-write") && args.size() > 2 && args.size() < want)
            want = args.size();
        if (is("range-before-format") && (block || slot) && args.size() >= 2 && isHex(args.substr(0, 2))) {
            const int at = std::stoi(args.substr(0, 2), nullptr, 16);
            if ((block && at > 0x3F) || (slot && (at < 1 || at > 32)))
                return refuse(code, 3);
        }
        if (args.size() != want || (want && !isHex(args)))
            return refuse(code, 5);
        if (is("key-before-range") && block && tag && slots[selected].key() != "FFFFFFFFFFFF")
            return refuse(code, 2);
        const int n = want ? std::stoi(args.substr(0, 2), nullptr, 16) : 0;
        const std::string nn = want ? hex(static_cast<unsigned>(n), 2) : "";
        if ((block && n > 0x3F) || (slot && (n < 1 || n > 32)))
            return refuse(code, is("wrong-error-code") ? 5 : 3);
        if (is("trailer-refused") && code == "K0" && n % 4 == 3)
            return refuse(code, 3);
        const std::string data = upper(args.substr(want ? 2 : 0));
        if (code == "E0") {
            continuous = is("e0-keeps-reports") && continuous;
            counter = is("counter-restarts") ? 0 : counter;
            return "E0+";
        }
        if (code == "A0") {
            if (is("report-waits") && !continuous)
                nextReport = Clock::now() + std::chrono::milliseconds(200);
            else if (!(is("no-repeat-report") && continuous))
                reportNow = true;
            continuous = true;
            return "A0+";
        }
        if (code == "E1")
            return is("version-long") ? "E1+" + std::string(253, 'V') : "E1+FAKE READER 0.1";
        if (code == "E2") {
            for (Slot& s : slots) {
                s.temp = is("reset-keeps-temp") ? s.temp : "";
                s.stored = is("reset-restores-stored") ? "FFFFFFFFFFFF" : s.stored;
            }
            selected = is("reset-keeps-slot") ? selected : 1;
            continuous = is("e2-keeps-reports") && continuous;
            counter = is("counter-restarts") ? 0 : counter;
            authenticated = false;
            return "E2+";
        }
        if (code == "E3")
            return "E3+";
        if (code == "K2") {
            selected = n;
            authenticated = false;
            return "K2+" + nn;
        }
        if (code == "K3" || code == "K4") {
            std::string& key = code == "K3" ? slots[n].stored : slots[n].temp;
            const bool kept = (code == "K3" && is("k3-ignored")) || (code == "K4" && is("temp-key-once") && !key.empty());
            if (!kept)
                key = data;
            return code + "+" + nn;
        }
        if (!tag)
            return refuse(code, code == "K0" && is("no-tag-as-auth") ? 2 : 1);
        if (code == "A1")
            return "A1+1" + (is("a1-wrong-later") && identified++ > 0 ? std::string("0123456789ABCDEF") : id);
        if (code == "K0")
            lastRead = Clock::now();
        if (code == "K1" && n == 0 && is("order-swapped"))
            return refuse(code, 6);
        const bool keyRight = slots[selected].key() == "FFFFFFFFFFFF" || (is("auth-sticks") && authenticated);
        if (code == "K1" && locked.count(n))
            return refuse(code, 6);
        if (code == "K1" && !keyRight && is("write-locks"))
            locked.insert(n);
        const bool keyIgnored = is("auth-ignored") || (code == "K1" && (is("write-any-key") || is("write-locks")));
        if (!keyIgnored && !keyRight)
            return refuse(code, 2);
        authenticated = keyRight;
        if (code == "K0" && n == 0 && is("block0-id-wrong"))
            return "K0+00" + std::string(32, '0');
        if (code == "K0")
            return "K0+" + nn + blocks[n];
        if (n == 0 && !is("block0-writable"))
            return refuse(code, 6);
        blocks[n] = (data + std::string(32, '0')).substr(0, 32);
        return "K1+" + nn;
    }
};

// The receiving rules of section 2.1, byte by byte; the sequence is kept as it came.
struct Receiver {
    std::string partial;
    bool inFrame = false;
    bool idle = true;      // since the last whole frame: no frame dropped
    bool skipping = false; // no-resync only
    bool crcWrong = false; // hangup-at-bad-crc

    void feed(const std::string& bytes, std::vector<std::pair<std::string, std::string>>& out)
    {
        for (const char c : bytes) {
            if (skipping) {
                skipping = c != '\x03';
                continue;
            }
            if (c == '\x02') {
                if (inFrame && is("stx-dropped") && !inPayload()) {
                    drop();
                    continue;
                }
                partial.clear();
                inFrame = true;
            } else if (!inFrame) {
                skipping = is("no-resync") && idle;
            } else if (c == '\x03' && partial.size() >= 10 && (partial.size() == 10 + length() || is("length-unchecked"))) {
                inFrame = false;
                idle = true;
                take(out);
            } else if (!fits(c)) {
                skipping = is("seq-drop-skips") && partial.size() >= 2 && partial.size() < 6;
                drop();
            } else {
                partial += c;
            }
        }
    }

    void drop()
    {
        inFrame = false;
        idle = false;
    }

    size_t length() const { return std::stoul(partial.substr(0, 2), nullptr, 16); }
    bool inPayload() const { return partial.size() >= 6 && partial.size() < 6 + length(); }

    // Whether c may stand at the next place of the frame.
    bool fits(char c) const
    {
        const size_t at = partial.size();
        const bool hex = std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (at < 6)
            return hex;
        if (inPayload())
            return c >= 0x20 && c <= 0x7E;
        return at < 10 + length() && hex;
    }

    void take(std::vector<std::pair<std::string, std::string>>& out)
    {
        const std::string& f = partial;
        if (std::stoul(f.substr(f.size() - 4), nullptr, 16) != frames::crc(f.substr(0, f.size() - 4))) {
            crcWrong = true;
            if (!is("crc-unchecked"))
                return;
        }
        if (is("lowercase-crc-dropped") && upper(f.substr(f.size() - 4)) != f.substr(f.size() - 4))
            return;
        if (is("zero-seq-dropped") && f.substr(2, 4) == "0000")
            return;
        const std::string seq = is("lowercase-echo") ? f.substr(2, 4) : upper(f.substr(2, 4));
        out.emplace_back(seq, f.substr(6, f.size() - 10));
    }
};

} // namespace

int main(int argc, char** argv)
{
    Reader reader;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--empty")
            reader.tag = false;
        else if (arg == "--break" && i + 1 < argc && takeBreak(argv[i + 1]))
            ++i;
        else {
            std::fprintf(stderr, "fake_reader: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("fake_reader: openpty");
        return 1;
    }
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::printf("%s\n", ::ttyname(slave));
    std::fflush(stdout);

    const auto period = std::chrono::milliseconds(is("period-off") ? 250 : 200);
    const auto lag = std::chrono::milliseconds(is("late-reply") ? 250 : 0);
    std::deque<std::pair<Clock::time_point, std::string>> outgoing;
    Receiver receiver;
    auto send = [master](const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    };
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, 2) < 0)
            return 1;
        if (fds[1].revents) {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0)
                return 0;
        }
        const auto now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            std::vector<std::pair<std::string, std::string>> requests;
            if (n > 0)
                receiver.feed(std::string(buf, static_cast<size_t>(n)), requests);
            // drop-second: a request right behind an E1 in the same read is lost.
            for (size_t i = requests.size(); is("drop-second") && i-- > 1;) {
                if (requests[i - 1].second.rfind("E1", 0) == 0)
                    requests.erase(requests.begin() + static_cast<long>(i));
            }
            if (is("hangup-at-bad-crc") && receiver.crcWrong)
                return 0; // the master closed: the line hangs up
            for (const auto& [seq, payload] : requests) {
                const std::string reply = reader.handle(payload);
                if (reply.empty())
                    continue;
                const bool slow = is("side-by-side") && (payload.rfind("K0", 0) == 0 || payload.rfind("K1", 0) == 0 || payload.rfind("A1", 0) == 0);
                const auto ready = now + lag + std::chrono::milliseconds(slow ? 30 : 0);
                // Side by side, a reply goes out when it is ready, whatever came before it.
                auto at = outgoing.end();
                while (at != outgoing.begin() && std::prev(at)->first > ready)
                    --at;
                outgoing.emplace(at, ready, frame(seq, reply));
            }
        }
        while (!outgoing.empty() && outgoing.front().first <= now) {
            send(outgoing.front().second);
            outgoing.pop_front();
        }
        // Reports: right after A0+ (once it has gone), then every period.
        const bool reading = is("reports-wait-reads") && now - reader.lastRead < std::chrono::milliseconds(20);
        if (reader.continuous && reader.tag && outgoing.empty() && !reading && (reader.reportNow || now >= reader.nextReport)) {
            reader.reportNow = false;
            reader.nextReport = now + period;
            send(frame(hex(++reader.counter, 4), "A0*1" + reader.id));
        }
    }
}
