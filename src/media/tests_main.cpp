// The media tests' entry. It is also the RAW developer process that the
// tests' developments start, as the program's own entry is.
#include <gtest/gtest.h>

#include "media/raw.hpp"

int main(int argc, char** argv) {
  if (auto status = quorvel::media::run_raw_developer(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
