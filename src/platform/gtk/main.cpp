// The executable's entry: everything happens in run(), once the process
// has its memory settings.
#include "platform/gtk/shell.hpp"
#include "platform/huge_pages.hpp"

int main(int argc, char** argv) {
  quorvel::platform::start_with_huge_pages(argv);
  return quorvel::platform::run(argc, argv);
}
