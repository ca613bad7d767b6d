// The executable's entry: everything happens in run().
#include "platform/gtk/shell.hpp"

int main(int argc, char** argv) { return quorvel::platform::run(argc, argv); }
