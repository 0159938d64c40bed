// addin-host: the 1C host stand-in (see AddInHost.h for the commands).
#include "AddInHost.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return addinhost::Run(args, std::cin, std::cout, std::cerr);
}
