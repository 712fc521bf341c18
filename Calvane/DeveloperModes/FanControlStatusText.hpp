// The fan-control daemon's status as one line of text, for the fan-control check:
// protocol, support, mode, fans, die temperature and the last return to automatic.
#pragma once

#include <string>

#include <QLocale>
#include <QTimeZone>

#include "CalvaneCore/FanControlProtocol.hpp"

namespace calvane {

// A figure as a whole number with the fraction dropped; "?" when it is not finite or does
// not fit a 64-bit integer.
std::string wholeFigure(double value);

// "protocol 1, supported, mode automatic, fan 0 1200 rpm (1200–5000), CPU ?, last revert none".
// Custom speeds are listed by fan index; a revert's time of day is written in `locale`'s short
// time format in `zone`.
std::string describeStatus(const FanControlStatus& status, const QLocale& locale = QLocale::system(),
                           const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace calvane
