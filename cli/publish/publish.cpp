// --publish's options and its place around a run; the client itself is publish_mqtt.cpp, or
// publish_none.cpp in a build without MQTT.
#include "publish.h"

#include "commands/commands.h"

#include <cstdlib>

namespace cli {

namespace {

// More than a broker assigns packet identifiers for at once (65,535) would let two messages
// in flight share one.
constexpr long kMostQueued = 50'000;

// A topic level of ours: no separators, no wildcards, nothing a terminal would act on.
std::string checkLevels(const std::string& text, bool many)
{
    if (text.empty())
        return "is empty";
    size_t start = 0;
    // Each pass cuts out one level: "a/b" gives "a" from start 0, then "b" from start 2, where no
    // slash is left and the loop ends. A leading, doubled or trailing slash leaves an empty level;
    // in "a/" the second pass starts at the text's end.
    for (;;) {
        const size_t end = text.find('/', start);
        const std::string level = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty())
            return "has an empty topic level";
        if (end != std::string::npos && !many)
            return "may not hold '/'";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Unsigned, so that bytes of UTF-8 from 0x80 up are not taken for negative values below 0x20
    // and refused.
    for (const unsigned char ch : text) {
        if (ch == '+' || ch == '#')
            return "may not hold the wildcards + and #";
        if (ch < 0x20 || ch == 0x7F)
            return "may not hold control characters";
    }
    return {};
}

// Only the verdict counts here: the parts are thrown away, and publishing() parses the same text
// again.
std::string checkUrl(const std::string& text)
{
    Broker broker;
    return parseBroker(text, broker);
}

// One level only, so that the stream's name stays the level right after the station in every
// topic.
std::string checkStation(const std::string& text)
{
    const std::string why = checkLevels(text, false);
    return why.empty() ? why : "--station " + why;
}

std::string checkQueue(const std::string& text)
{
    char* end = nullptr;
    // A number too big for long comes back as LONG_MAX and fails the upper bound, so errno needs
    // no look. "10x" stops at the x and fails on *end.
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1 || n > kMostQueued)
        return "--queue is a whole number of messages, 1 to " + std::to_string(kMostQueued);
    return {};
}

// An empty name must stop here: further on it reads as the option not given, and a password file
// would be skipped without a word.
std::string checkFile(const std::string& text)
{
    return text.empty() ? "the file name is empty (an unset variable?)" : std::string();
}

} // namespace

std::string parseBroker(const std::string& text, Broker& broker)
{
    const std::string shape = "--publish is mqtt://HOST[:PORT]/PREFIX or mqtts://...";
    std::string rest;
    // At most one scheme matches, as the two differ at their fifth character. No match, or nothing
    // after the scheme, leaves rest empty.
    for (const auto& [scheme, tls] : {std::pair {"mqtt://", false}, std::pair {"mqtts://", true}}) {
        if (text.rfind(scheme, 0) == 0) {
            broker.tls = tls;
            rest = text.substr(std::string(scheme).size());
        }
    }
    if (rest.empty())
        return shape;
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return shape + " (the topic prefix is missing)";
    std::string authority = rest.substr(0, slash);
    broker.prefix = rest.substr(slash + 1);
    broker.port = broker.tls ? 8883 : 1883;
    size_t colon = authority.rfind(':');
    // [::1]:1883: the brackets keep an IPv6 address's colons apart from the port's.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return shape + " (a '[' without its ']')";
        // Replaces the colon found from the right, which may lie inside the address: "[::1]" has
        // none after its bracket and keeps the default port.
        colon = authority.find(':', close);
        // Only a colon may follow the bracket directly; "[::1]x:1883" is refused.
        if (close + 1 != authority.size() && colon != close + 1)
            return shape;
        broker.host = authority.substr(1, close - 1);
    } else {
        broker.host = authority.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        char* end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end || n < 1 || n > 65535)
            return shape + " (the port is 1 to 65535)";
        broker.port = static_cast<int>(n);
    }
    if (broker.host.empty())
        return shape + " (the host is missing)";
    if (const std::string why = checkLevels(broker.prefix, true); !why.empty())
        return "--publish's topic prefix " + why;
    return {};
}

// The options are bound to o by reference, so it must outlive the parsing.
void addPublishOptions(CLI::App* command, PublishOptions& o)
{
    command->add_option("--publish", o.url, "also publish to an MQTT broker: mqtt://HOST[:PORT]/PREFIX or mqtts://...")
        ->check(check(checkUrl, "URL"));
    command->add_option("--station", o.station, "the station's name in the topics (default: the host's and the device's)")
        ->check(check(checkStation, "NAME"));
    command->add_option("--mqtt-auth", o.authFile, "the broker's user:password, in a file only its owner may read")
        ->check(check(checkFile, "FILE"));
    command->add_option("--mqtt-ca", o.caFile, "the CA that signed the broker's certificate (default: the system's)")
        ->check(check(checkFile, "FILE"));
    command->add_option("--queue", o.queue, "messages kept while the broker is away (default 10000)")
        ->check(check(checkQueue, "N"));
}

int publishing(Context& c, const PublishOptions& o, Stream stream, const std::function<int(Context&)>& run)
{
    if (o.url.empty()) {
        for (const std::string* given : {&o.station, &o.authFile, &o.caFile}) {
            if (!given->empty()) {
                c.out.error("--station, --mqtt-auth and --mqtt-ca go with --publish");
                return kUsage;
            }
        }
        return run(c);
    }
    if (c.session) {
        c.out.error("--publish is for the command line: the session publishes its lines");
        return kUsage;
    }
    PublishSetup setup {o, {}, o.station.empty() ? defaultStation(c.where) : o.station, stream, c.out.quiet()};
    // The result can be dropped: checkUrl has already accepted this text while the options were
    // parsed.
    parseBroker(o.url, setup.broker);
    std::string why;
    std::unique_ptr<Publisher> publisher = startPublisher(setup, why);
    // A broker that is away does not end up here, as the MQTT client connects on its own thread;
    // bad credentials or an unreadable CA file do.
    if (!publisher) {
        c.out.error(why);
        return kUsage;
    }
    c.out.tap([&publisher](const Record& record) { publisher->record(record); });
    c.publisher = publisher.get();
    const int code = run(c);
    // The listener refers to the local publisher, and c.publisher does not own it, so both are
    // cleared before this function returns.
    c.out.tap(nullptr);
    c.publisher = nullptr;
    // Called after a failed run too, so that messages still queued get their wait; the run's own
    // failure then outranks the result.
    const int published = publisher->finish();
    return code == kSuccess ? published : code;
}

} // namespace cli
