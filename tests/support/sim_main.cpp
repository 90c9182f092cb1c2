// The main of the tests that run on the simulated adapter: it registers the driver as the
// programs do at start-up, then runs the tests.
#include "sim/sim_driver.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    AdapterRegister(kSimDriver);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
