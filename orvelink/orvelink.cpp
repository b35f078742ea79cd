// orvelink.h: a handle per reader, each a Link of its own with its own mutex; the default
// handle is the one behind reader.h's 14 operations.
#include "orvelink.h"

#include "hex.h"
#include "link.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

using orvelink::Command;
using orvelink::copyText;
using orvelink::defaultReader;
using orvelink::KeptReport;
using orvelink::Link;
using orvelink::Reason;
using orvelink::Request;

namespace {

// The number passes through unchanged and orvelink_result_text casts it back, so the two
// enumerations must agree value for value; a reason added to one needs its twin in the other.
orvelink_result result(Reason reason)
{
    return static_cast<orvelink_result>(reason);
}

// A call that fails for want of memory (or anything else a C caller cannot catch) says so as
// a reason instead of ending the host.
template <typename Call>
orvelink_result guarded(Call call)
{
    try {
        return call();
    } catch (const std::exception&) {
        // By now the call's locals have been unwound, the mutex's guard among them, so a failure
        // does not leave the handle locked.
        return ORVELINK_READER_ERROR;
    }
}

// Bytes as the hex digits a request carries, written in place so that no other copy is made.
std::string hexDigits(const uint8_t* bytes, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0x3F puts '3' at 2i and 'F' at 2i + 1.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Hex digits (checked already) as bytes.
void hexBytes(std::string_view digits, uint8_t* out)
{
    // out must hold half as many bytes as there are digits: 32 digits fill 16. The parse result is
    // dereferenced unchecked, which is why the digits must be known to be hex.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out[i / 2] = static_cast<uint8_t>(*orvelink::parseHex(digits.substr(i, 2)));
}

// One request on the handle, with its mutex held: the handle's reason after it. The request's
// data (a key) is wiped once sent.
orvelink_result run(Link& link, Request& request)
{
    link.exchange(request);
    // The length stays and only the characters go, so a request that has been through here cannot
    // be sent again.
    orvelink::wipe(request.data);
    return result(link.reason());
}

// The way in for the calls on an open handle. then runs with the mutex held, and std::mutex is not
// recursive, so it must work on the Link directly and not call another orvelink_ function on the
// same handle.
template <typename Then>
orvelink_result locked(orvelink_reader* reader, Then then)
{
    if (!reader)
        return ORVELINK_PORT_NOT_OPEN;
    return guarded([&] {
        std::lock_guard<std::mutex> lock(reader->link.mutex());
        return then(reader->link);
    });
}

// For commands that carry no data and whose reply text the caller does not need; address is the
// key slot for SelectKey and stays 0 for the others.
orvelink_result simple(orvelink_reader* reader, Command command, int address = 0)
{
    return locked(reader, [&](Link& link) {
        Request request {command, address, {}};
        return run(link, request);
    });
}

// A null key becomes empty data, which leaves the verdict to validate, run by exchange before
// anything is written to the line.
orvelink_result withKey(orvelink_reader* reader, Command command, int slot, const uint8_t* key)
{
    return locked(reader, [&](Link& link) {
        Request request {command, slot, key ? hexDigits(key, orvelink::kKeyDigits / 2) : std::string()};
        return run(link, request);
    });
}

// The identifier from an A1 reply's text: the count of tags, then the 16 digits.
std::string_view replyUid(const Link& link)
{
    // The view points into the link's own text: use it before the next exchange or fail replaces
    // that text, and only after a success.
    return std::string_view(link.receivedText()).substr(1);
}

// Compares without regard to case, so a caller's "04ab" matches the reader's "04AB".
bool sameUid(std::string_view a, std::string_view b)
{
    return orvelink::upperHex(a) == orvelink::upperHex(b);
}

} // namespace

extern "C" {

const char* orvelink_result_text(orvelink_result value)
{
    return orvelink::reasonText(static_cast<Reason>(value));
}

orvelink_result orvelink_open(const char* device, orvelink_reader** reader, char* detail, size_t detail_size)
{
    // Both outputs are set before anything can fail, so an early return leaves an empty text and a
    // null handle, not stale values.
    copyText(detail, detail_size, "");
    if (reader)
        *reader = nullptr;
    return guarded([&] {
        if (!reader) {
            copyText(detail, detail_size, "cannot open: no place for the handle (a null pointer)");
            return ORVELINK_OPEN_FAILED;
        }
        if (!device) {
            copyText(detail, detail_size, "cannot open: no device named");
            return ORVELINK_NO_DEVICE;
        }
        // nothrow turns a failed allocation into a null pointer that detail can explain; an
        // exception from further down ends in guarded, which has no text to give.
        std::unique_ptr<orvelink_reader> opened(new (std::nothrow) orvelink_reader);
        if (!opened) {
            copyText(detail, detail_size, "cannot open: out of memory");
            return ORVELINK_OPEN_FAILED;
        }
        std::string why;
        // Declared after opened, so on a failure the mutex is unlocked before the Link that
        // contains it is destroyed.
        std::lock_guard<std::mutex> lock(opened->link.mutex());
        const Reason reason = opened->link.open(device, why);
        if (reason != Reason::None) {
            copyText(detail, detail_size, why);
            return result(reason);
        }
        *reader = opened.release();
        return ORVELINK_OK;
    });
}

void orvelink_close(orvelink_reader* reader)
{
    if (!reader)
        return;
    {
        // This block ends before the delete because a locked mutex must not be destroyed. The
        // caller must see to it that no other thread is using the handle or waiting for it.
        std::lock_guard<std::mutex> lock(reader->link.mutex());
        reader->link.close();
    }
    // The default handle lives as long as the library: closing it closes its line, as CommClose.
    if (reader != &defaultReader())
        delete reader;
}

orvelink_result orvelink_reopen(orvelink_reader* reader, char* detail, size_t detail_size)
{
    copyText(detail, detail_size, "");
    return locked(reader, [&](Link& link) {
        std::string why;
        // The old line is closed first. A failed try leaves the handle closed but keeps the name,
        // so the caller can try again; on success why stays empty, and so does detail.
        const Reason reason = link.reopen(why);
        copyText(detail, detail_size, why);
        return result(reason);
    });
}

orvelink_result orvelink_uid(orvelink_reader* reader, char uid[17], int* tags)
{
    copyText(uid, orvelink::kIdDigits + 1, "");
    if (tags)
        *tags = 0;
    return locked(reader, [&](Link& link) {
        Request request {Command::OnceGet, 0, {}};
        const orvelink_result r = run(link, request);
        if (r == ORVELINK_OK) {
            copyText(uid, orvelink::kIdDigits + 1, replyUid(link));
            // The count is a single character, so '2' becomes 2.
            if (tags)
                *tags = link.receivedText()[0] - '0';
        }
        return r;
    });
}

orvelink_result orvelink_read_block(orvelink_reader* reader, int block, uint8_t data[16])
{
    return locked(reader, [&](Link& link) {
        Request request {Command::ReadBlock, block, {}};
        const orvelink_result r = run(link, request);
        // "K0", the block echoed, then its 32 digits.
        if (r == ORVELINK_OK && data)
            hexBytes(std::string_view(link.receivedText()).substr(4), data);
        return r;
    });
}

orvelink_result orvelink_write_block(orvelink_reader* reader, int block, const uint8_t data[16], const char* expect_uid)
{
    return locked(reader, [&](Link& link) {
        Request write {Command::WriteBlock, block, data ? hexDigits(data, orvelink::kBlockDigits / 2) : std::string()};
        // exchange validates too, but only after the identification below; checking here refuses a
        // bad block or bad data before anything is sent.
        if (const Reason why = orvelink::validate(write); why != Reason::None)
        {
            // Recorded by hand, since no exchange ran for this write: otherwise
            // orvelink_last_exchange would still describe the operation before it.
            link.fail(orvelink::sentHeader(write), why);
            return result(why);
        }
        if (expect_uid) {
            // The bound is one more than a valid length: a longer string measures 17, fails the
            // check for 16, and is not read further.
            const std::string_view expected(expect_uid, strnlen(expect_uid, orvelink::kIdDigits + 1));
            if (!orvelink::isHex(expected, orvelink::kIdDigits)) {
                link.fail(orvelink::sentHeader(write), Reason::BadUid);
                return ORVELINK_BAD_UID;
            }
            // The mutex is held from the identification to the write: no other call comes between.
            Request identify {Command::OnceGet, 0, {}};
            // If the identification fails, the last exchange stays that of the identification, not
            // of the write.
            if (const orvelink_result r = run(link, identify); r != ORVELINK_OK)
                return r;
            if (!sameUid(replyUid(link), expected)) {
                link.fail(orvelink::sentHeader(write), Reason::TagChanged);
                return ORVELINK_TAG_CHANGED;
            }
        }
        return run(link, write);
    });
}

orvelink_result orvelink_select_key(orvelink_reader* reader, int slot)
{
    return simple(reader, Command::SelectKey, slot);
}

orvelink_result orvelink_load_key(orvelink_reader* reader, int slot, const uint8_t key[6])
{
    return withKey(reader, Command::LoadKey, slot, key);
}

orvelink_result orvelink_temp_key(orvelink_reader* reader, int slot, const uint8_t key[6])
{
    return withKey(reader, Command::TempKey, slot, key);
}

orvelink_result orvelink_version(orvelink_reader* reader, char* text, size_t size)
{
    copyText(text, size, "");
    return locked(reader, [&](Link& link) {
        Request request {Command::Version, 0, {}};
        const orvelink_result r = run(link, request);
        if (r == ORVELINK_OK)
            copyText(text, size, link.receivedText());
        return r;
    });
}

orvelink_result orvelink_reset(orvelink_reader* reader)
{
    return simple(reader, Command::Reset);
}

orvelink_result orvelink_beep(orvelink_reader* reader)
{
    return simple(reader, Command::Beep);
}

orvelink_result orvelink_start_reports(orvelink_reader* reader)
{
    return simple(reader, Command::AutoGet);
}

orvelink_result orvelink_stop_reports(orvelink_reader* reader)
{
    return locked(reader, [&](Link& link) {
        // Hello doubles as the stop: it is what takes a reader out of continuous mode, here as
        // when a line is opened.
        Request request {Command::Hello, 0, {}};
        const orvelink_result r = run(link, request);
        // Reports that came before the reply are from before the stop, which the caller asked
        // for: none is given after it.
        if (r == ORVELINK_OK)
            link.dropReport();
        return r;
    });
}

// Running out of time is not an error: the result is ORVELINK_OK with *got at 0 and report
// untouched, so callers must test got. The mutex is held for the whole wait, so another call on
// this handle may block for up to timeout_ms.
orvelink_result orvelink_next_report(orvelink_reader* reader, int timeout_ms, orvelink_report* report, int* got)
{
    if (got)
        *got = 0;
    return locked(reader, [&](Link& link) {
        std::optional<KeptReport> kept;
        const Reason reason = link.nextReport(timeout_ms, kept);
        if (kept) {
            if (report) {
                copyText(report->uid, sizeof report->uid, kept->report.id);
                report->tags = kept->report.count - '0';
                report->counter = kept->seq;
            }
            if (got)
                *got = 1;
        }
        return result(reason);
    });
}

// Both texts are copied under one lock, so they belong to the same operation. orvelink_next_report
// leaves no trace here: after it, these still describe the command before.
void orvelink_last_exchange(orvelink_reader* reader, char* sent, size_t sent_size, char* received, size_t received_size)
{
    copyText(sent, sent_size, "");
    copyText(received, received_size, "");
    if (!reader)
        return;
    guarded([&] {
        std::lock_guard<std::mutex> lock(reader->link.mutex());
        const Link& link = reader->link;
        copyText(sent, sent_size, link.sentText());
        copyText(received, received_size, link.resultText());
        return ORVELINK_OK;
    });
}

orvelink_reader* orvelink_default_reader(void)
{
    // Shares its line and mutex with reader.h's operations. orvelink_open makes a new handle and
    // does not open this one.
    return &defaultReader();
}

} // extern "C"
