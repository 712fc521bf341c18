#include "Calvane/HeatMonitor/LocaleGrouping.hpp"

#include <optional>

namespace calvane {

DigitGrouping digitGrouping(const QLocale& locale) {
    const DigitGrouping none{"", 0, 1};
    const QString separator = locale.groupSeparator();
    if ((locale.numberOptions() & QLocale::OmitGroupSeparator) || separator.isEmpty()) return none;
    // The group size: the digits after the last separator of a long number.
    const QString wide = locale.toString(Q_INT64_C(100000000));
    const auto last = wide.lastIndexOf(separator);
    if (last < 0) return none;
    const int size = static_cast<int>(wide.size() - last - separator.size());
    if (size <= 0) return none;
    // The minimum grouping digits: the fewest digits above one group that the locale groups.
    for (int minimum = 1; minimum <= 3; ++minimum) {
        qint64 number = 1;
        for (int i = 1; i < size + minimum; ++i) number *= 10;
        if (locale.toString(number).contains(separator)) return {separator.toStdString(), size, minimum};
    }
    return none;
}

DigitGrouping localeDigitGrouping() {
    // Worked out again only when the system's locale names another one or groups otherwise:
    // rows ask at every sample, and working it out formats several numbers.
    struct Kept {
        QString name, separator;
        QLocale::NumberOptions options;
        DigitGrouping grouping;
    };
    thread_local std::optional<Kept> kept;
    const QLocale system = QLocale::system();
    QString name = system.name(), separator = system.groupSeparator();
    const QLocale::NumberOptions options = system.numberOptions();
    if (!kept || kept->name != name || kept->separator != separator || kept->options != options)
        kept = Kept{std::move(name), std::move(separator), options, digitGrouping(system)};
    return kept->grouping;
}

}  // namespace calvane
