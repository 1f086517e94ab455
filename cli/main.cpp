#include <QCoreApplication>
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    // The converter check's HTTP client needs a Qt application object.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return st::cli::run(args, std::cout, std::cerr);
}
