#include "Calvane/HeatMonitor/LocaleGrouping.hpp"

#include <QLocale>

namespace calvane {

DigitGrouping localeDigitGrouping() {
    const QLocale locale = QLocale::system();
    if (locale.numberOptions() & QLocale::OmitGroupSeparator) return {"", 0};
    return {locale.groupSeparator().toStdString(), 3};
}

}  // namespace calvane
