#include "core/startup.hpp"

// The program takes no command-line options.
int main() {
    return gw::app_main();
}
