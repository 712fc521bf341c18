/*
 * Holds one quit handler for the whole process, made on first use; setting another replaces it,
 * and an empty one restores Qt's quit.
 */
#include "Calvane/Panel/ApplicationTermination.hpp"

#include <QCoreApplication>

namespace calvane {
namespace {

std::function<void()>& handler() {
    static std::function<void()> installed;
    return installed;
}

}  // namespace

void setTerminationHandler(std::function<void()> h) { handler() = std::move(h); }

void terminateApplication() {
    if (handler()) handler()();
    else QCoreApplication::quit();
}

}  // namespace calvane
