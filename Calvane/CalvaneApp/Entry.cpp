#include "Calvane/CalvaneApp/Entry.hpp"

#include <iostream>
#include <type_traits>

#include "Calvane/CalvaneApp/DeveloperOptions.hpp"
#include "Calvane/DeveloperModes/SMCKeyDump.hpp"

namespace calvane {

int runDeveloperModeOrApp(int argc, char** argv) {
    const Arguments arguments(argv, argv + argc);
    // The modes this build has; the others are not recognised yet.
    const std::set<DeveloperRow> available{DeveloperRow::smcKeys};
    const auto mode = selectDeveloperMode(arguments, available);
    if (!mode) {
        std::cout << "The Calvane menu-bar application is not available in this build; "
                     "run Calvane --dump or Calvane --smc-keys.\n";
        return 1;
    }
    return std::visit(
        [](const auto& m) -> int {
            using Mode = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<Mode, SMCKeysMode>) {
                return dumpSMCKeys();
            } else {
                return 1;  // not reachable: only the modes above are selected
            }
        },
        *mode);
}

}  // namespace calvane
