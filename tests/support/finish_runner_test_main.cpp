#include <gtest/gtest.h>

#include "base/finish_runner.hpp"

// The main of the test programs whose runs left to finish run under the finish runner, as the
// program's own do: started under the runner's name, the test program is the runner.
int main(int argc, char** argv) {
    if (const auto status = gw::finish_runner_main(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
