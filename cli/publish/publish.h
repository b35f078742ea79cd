// --publish: a station's results to an MQTT broker as well as to stdout, for lines and sites
// where many stations report to one place. docs/fleet.md has the topics and the guarantees.
#pragma once

#include "program/output.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

namespace cli {

struct Context;
struct Where;

struct PublishOptions {
    std::string url;
    std::string station;
    std::string authFile;
    std::string caFile;
    long queue = 10'000;
};

// --publish and its companions, on watch and session.
void addPublishOptions(CLI::App* command, PublishOptions& options);

// A broker URL's parts: mqtt://HOST[:PORT]/PREFIX or mqtts://...
struct Broker {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string prefix;
};

// Empty when the text is a broker URL, else what is wrong with it.
std::string parseBroker(const std::string& text, Broker& broker);

// What a run publishes: each report of watch, or each command of a session.
enum class Stream { Reports, Results };

// The run's messages while it lives.
class Publisher {
public:
    virtual ~Publisher() = default;
    // A record the run printed.
    virtual void record(const Record& record) = 0;
    // A session's command ended: the records since the last one go out as its result. line is
    // null for a line that did not parse (it may be a mistyped key).
    virtual void commandDone(const std::string* line, const Record& status) = 0;
    // Says goodbye, waits a while for the broker to take what is queued and says on stderr
    // what was not: kSuccess or kNotPublished.
    virtual int finish() = 0;
};

struct PublishSetup {
    PublishOptions options;
    Broker broker;
    std::string station;
    Stream stream;
    bool quiet;
};

// The client, started; null with why when it cannot be (this build has no MQTT, say).
std::unique_ptr<Publisher> startPublisher(const PublishSetup& setup, std::string& why);

// The host's name and the device: the station's name when --station is not given.
std::string defaultStation(const Where& where);

// run, with its records published when --publish is given. The exit status is run's, or
// kNotPublished when run succeeded and messages did not reach the broker.
int publishing(Context& c, const PublishOptions& options, Stream stream, const std::function<int(Context&)>& run);

} // namespace cli
