// One function per command; each opens the port, does its job, closes the port and returns the
// exit code. Their arguments have passed their checks (args.h) before any of them runs.
#pragma once

#include "output.h"
#include "session.h"

#include <string>
#include <vector>

namespace cli {

struct Context {
    Where where;
    Output& out;
};

int uid(Context& c);
int watch(Context& c, long count, double seconds);
int read(Context& c, const std::vector<int>& blocks);
int write(Context& c, int block, const std::string& data);
int dump(Context& c, const std::string& file);
int restore(Context& c, const std::string& file, bool force);
int selectKey(Context& c, int slot);
int storeKey(Context& c, int slot, const std::string& keyFile, bool temporary);
int version(Context& c);
int reset(Context& c);
int beep(Context& c);

} // namespace cli
