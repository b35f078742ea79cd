// A build without an MQTT client (Windows): --publish says so before anything is sent.
#include "publish.h"

#include "commands/connection.h"

namespace cli {

std::string defaultStation(const Where& where)
{
    return where.device.empty() ? "COM" + std::to_string(where.port) : where.device;
}

std::unique_ptr<Publisher> startPublisher(const PublishSetup&, std::string& why)
{
    why = "--publish: this build of kt904r has no MQTT (it is in the Linux build)";
    return nullptr;
}

} // namespace cli
