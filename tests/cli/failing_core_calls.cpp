// Preloaded into kt904r by keys.no-core-file: setrlimit and prctl fail with EPERM, as a sandbox
// that forbids them makes them, when $KT904R_FAILING names them; otherwise the real ones answer.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

bool failing(const char* name)
{
    const char* names = std::getenv("KT904R_FAILING");
    return names && std::strstr(names, name);
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int setrlimit(int resource, const void* limit)
{
    if (failing("setrlimit")) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(int, const void*)>("setrlimit")(resource, limit);
}

extern "C" int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    unsigned long values[4];
    for (unsigned long& value : values)
        value = va_arg(args, unsigned long);
    va_end(args);
    if (failing("prctl")) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(int, ...)>("prctl")(option, values[0], values[1], values[2], values[3]);
}
