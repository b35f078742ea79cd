// A second program that wants the reader: exits 0 when it could open COM<argv[1]>.
#include "reader.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 1;
    const int opened = CommOpen(0, port);
    CommClose(0);
    return opened ? 0 : 1;
}
