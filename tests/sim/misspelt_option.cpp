// Must not compile: an option of kt904r-sim that names no console command, as a misspelt name in
// its option table would. sim.misspelt_option_does_not_compile builds it and passes only on the
// table's own refusal; kt904r-sim itself, which builds, names only commands that are there.
#include "command_table.h"

const sim::ConsoleCommand* const misspelt = sim::commandNamed("rtae");
