// kt904r-sim: a KT-904R reader on a pseudo-terminal, for the console, the library and their tests.
#include "hex.h"
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: kt904r-sim [options]\n"
    "Serves a new pseudo-terminal (its path is the first line printed) as a KT-904R reader.\n"
    "Commands on stdin change the field and the faults at run time; 'help' lists them.\n"
    "  --device PATH    serve this serial device instead (on Windows, which has no\n"
    "                   pseudo-terminals, always: --device COMn)\n"
    "  --link PATH      keep a symbolic link to the pseudo-terminal at PATH (it follows plug/unplug)\n"
    "  --tag SPEC       a tag in the field, ID[:key=K][:sN=K][:bN=DATA]; repeatable; replaces the default tag\n"
    "  --empty          no tag in the field\n"
    "  --version TEXT   the reader's version text\n"
    "  --factory-key K  the key every slot holds at power-on and new tags' sectors have\n"
    "                   (12 hex digits; default FFFFFFFFFFFF, or $KT904R_SIM_FACTORY_KEY)\n"
    "  --rate N         continuous reports per second (default 5; 0: only when a tag enters)\n"
    "  --baud N         line rate (default 19200)\n"
    "  --pace           send bytes at the line rate\n"
    "  --silent         answer nothing\n"
    "  --drop N         lose the first N replies\n"
    "  --delay MS       send every reply MS later\n"
    "  --garble         replies with a wrong checksum\n"
    "  --tear           replies cut off halfway\n"
    "  --noise N        N random bytes before every frame\n"
    "  --seed N         seed of the noise\n"
    "  --trace          every frame on stderr\n";

bool number(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return *text && *end == '\0' && out >= low && out <= high;
}

} // namespace

int main(int argc, char** argv)
{
    sim::Options options;
    sim::Faults faults;
    std::string device;
    std::string link;
    std::string version;
    const char* keyFromEnvironment = std::getenv("KT904R_SIM_FACTORY_KEY");
    std::string factoryKey = keyFromEnvironment ? keyFromEnvironment : sim::kDefaultKey;
    int baud = 19200;
    bool pace = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long low, long high, long& out) {
            if (i + 1 >= argc || !number(argv[i + 1], low, high, out)) {
                std::fprintf(stderr, "kt904r-sim: %s takes a number from %ld to %ld\n", arg.c_str(), low, high);
                std::exit(2);
            }
            ++i;
        };
        auto text = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kt904r-sim: %s takes a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--device") {
            device = text();
        } else if (arg == "--link") {
            link = text();
        } else if (arg == "--tag") {
            options.tagSpecs.push_back(text());
        } else if (arg == "--empty") {
            options.empty = true;
        } else if (arg == "--factory-key") {
            factoryKey = text();
        } else if (arg == "--version") {
            version = text();
        } else if (arg == "--rate") {
            value(0, 10000, n);
            options.rate = static_cast<double>(n);
        } else if (arg == "--baud") {
            value(300, 1000000, n);
            baud = static_cast<int>(n);
        } else if (arg == "--pace") {
            pace = true;
        } else if (arg == "--silent") {
            faults.silent = true;
        } else if (arg == "--drop") {
            value(0, 10000, n);
            faults.dropNext = static_cast<int>(n);
        } else if (arg == "--delay") {
            value(0, 60000, n);
            faults.delayMs = static_cast<int>(n);
        } else if (arg == "--garble") {
            faults.garble = true;
        } else if (arg == "--tear") {
            faults.tear = true;
        } else if (arg == "--noise") {
            value(0, 10000, n);
            faults.noise = static_cast<int>(n);
        } else if (arg == "--seed") {
            value(0, 0x7FFFFFFF, n);
            options.seed = static_cast<unsigned>(n);
        } else if (arg == "--trace") {
            options.trace = true;
        } else {
            std::fprintf(stderr, "kt904r-sim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    sim::Simulator simulator(options, faults);
    simulator.line().device = device;
    simulator.line().linkPath = link;
    simulator.line().baud = baud;
    simulator.line().pace = pace;
    if (!version.empty()) {
        if (version.size() > orvelink::kMaxPayload - 3 || orvelink::encodeFrame(0, version).empty()) {
            std::fprintf(stderr, "kt904r-sim: the version text is printable ASCII, at most 252 characters\n");
            return 2;
        }
        simulator.model().version = version;
    }
    if (!orvelink::isHex(factoryKey, orvelink::kKeyDigits)) {
        std::fprintf(stderr, "kt904r-sim: the factory key is 12 hex digits\n");
        return 2;
    }
    simulator.model().setFactoryKey(factoryKey);
    if (!simulator.setUp())
        return 2;
    return simulator.run();
}
