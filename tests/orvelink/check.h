// A small test runner: TEST_CASE registers a case, CHECK/CHECK_EQ report a failure with its
// file, line, values and the table row (WITH) it happened in, and go on.
// `prog [group]` runs the cases of a group: those named group, or group followed by '.', ':' or
// ' '; a text ending in '.' chooses the cases whose names start with it. cmake/Testing.cmake's
// kt904r_test_groups finds the groups.
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace check {

struct Case {
    const char* name;
    void (*run)();
};

inline std::vector<Case>& cases()
{
    static std::vector<Case> all;
    return all;
}

inline std::vector<std::string>& context()
{
    static std::vector<std::string> stack;
    return stack;
}

inline int& failures()
{
    static int count = 0;
    return count;
}

struct Register {
    Register(const char* name, void (*run)()) { cases().push_back({name, run}); }
};

// Names the table row a failure belongs to, for as long as it lives.
class With {
public:
    explicit With(std::string what) { context().push_back(std::move(what)); }
    ~With() { context().pop_back(); }
    With(const With&) = delete;
    With& operator=(const With&) = delete;
};

template <typename T>
std::string show(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

inline std::string show(const std::string& value)
{
    return "\"" + value + "\"";
}

inline std::string show(const char* value)
{
    return value ? show(std::string(value)) : "(null)";
}

inline void fail(const char* file, int line, const std::string& what)
{
    ++failures();
    std::fprintf(stderr, "%s:%d: FAILED %s\n", file, line, what.c_str());
    for (const std::string& c : context())
        std::fprintf(stderr, "    in: %s\n", c.c_str());
}

inline bool chosen(const std::string& name, const std::string& group)
{
    if (name.rfind(group, 0) != 0)
        return false;
    return group.empty() || group.back() == '.' || name.size() == group.size()
           || std::string(".: ").find(name[group.size()]) != std::string::npos;
}

inline int run(int argc, char** argv)
{
    const std::string prefix = argc > 1 ? argv[1] : "";
    int ran = 0;
    int failed = 0;
    for (const Case& c : cases()) {
        if (!chosen(c.name, prefix))
            continue;
        ++ran;
        const int before = failures();
        std::fprintf(stderr, "[ RUN  ] %s\n", c.name);
        c.run();
        const bool ok = failures() == before;
        failed += ok ? 0 : 1;
        std::fprintf(stderr, "[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
    }
    if (ran == 0) {
        std::fprintf(stderr, "no test case of '%s'\n", prefix.c_str());
        return 2;
    }
    std::fprintf(stderr, "%d of %d cases failed\n", failed, ran);
    return failed == 0 ? 0 : 1;
}

} // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)

#define TEST_CASE(name)                                                                   \
    static void CHECK_CAT(test_, __LINE__)();                                             \
    static const check::Register CHECK_CAT(reg_, __LINE__)(name, CHECK_CAT(test_, __LINE__)); \
    static void CHECK_CAT(test_, __LINE__)()

#define CHECK(cond)                                   \
    do {                                              \
        if (!(cond))                                  \
            check::fail(__FILE__, __LINE__, #cond);   \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                   \
    do {                                                                                             \
        const auto& check_a = (actual);                                                              \
        const auto& check_e = (expected);                                                            \
        if (!(check_a == check_e))                                                                   \
            check::fail(__FILE__, __LINE__,                                                          \
                        std::string(#actual " == " #expected "\n    actual:   ") + check::show(check_a) \
                            + "\n    expected: " + check::show(check_e));                            \
    } while (0)

// Stops the case when a precondition fails, so that the rest does not pile up noise.
#define REQUIRE(cond)                                 \
    do {                                              \
        if (!(cond)) {                                \
            check::fail(__FILE__, __LINE__, #cond);   \
            return;                                   \
        }                                             \
    } while (0)
