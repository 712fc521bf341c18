#include "Platform/Kernel/ThermalState.hpp"

#include <utility>

namespace calvane {

namespace {
std::function<ThermalState()>& reader() {
    static std::function<ThermalState()> current;
    return current;
}
}  // namespace

ThermalState currentThermalState() { return reader() ? reader()() : ThermalState::nominal; }

void setThermalStateReader(std::function<ThermalState()> r) { reader() = std::move(r); }

}  // namespace calvane
