// For programs that run the real console window with no screen and watch its polls from
// between the console and the library: what every one of them sets up the same way.
#pragma once

#include "exception.h"
#include "fonts.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <dlfcn.h>

namespace kt904r::test {

using CommReadFn = int32_t (*)(int32_t, int32_t*, char*, char*);

// The library's CommRead behind the program's own; null (see dlerror()) when it is not linked.
inline CommReadFn libraryCommRead()
{
    static const auto fn = reinterpret_cast<CommReadFn>(dlsym(RTLD_NEXT, "CommRead"));
    return fn;
}

// Before the application object: offscreen, unless the caller chose a platform.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// After it: the design's fonts, no beep, and exceptions kept in
// `shownErrors` (when given) instead of a message box that would wait for a click.
inline void quietConsole(QStringList* shownErrors = nullptr)
{
    installFontSubstitutes();
    if (shownErrors)
        ExceptionDisplay::setPresenter([shownErrors](const QString& m) { *shownErrors << m; });
    SystemBeep::setBeeper([] {});
}

// "VmRSS" or "VmHWM" of /proc/PID/status in KiB; pid 0 is this process. -1 when it is gone.
inline long statusKiB(long pid, const char* field)
{
    const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    std::ifstream in(path);
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::strtol(line.c_str() + len + 1, nullptr, 10);
    }
    return -1;
}

}
