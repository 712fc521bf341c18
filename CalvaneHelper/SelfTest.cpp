#include "CalvaneHelper/SelfTest.hpp"

#include <cstdio>

namespace calvane {

int selfTest() {
    std::fputs("The self-test is not built yet.\n", stderr);
    return 1;
}

}  // namespace calvane
