/*
 * Shows one source's explanation, its process rows and its action buttons, all filled by setApp().
 * The constructor builds the fixed widgets and ends with setApp(), which later calls repeat with
 * new figures. The copy kept in app_ is what the quit actions read when they are used. Process
 * rows live both in a map by pid and in a layout that holds their order on screen, and the lookups
 * at the end go from the layout to the map.
 */
#include "Calvane/PanelSections/HeatDetail.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "Calvane/Controls/ActivityMonitor.hpp"
#include "Calvane/Controls/PullDownButton.hpp"
#include "Calvane/Controls/QuietButton.hpp"
#include "Calvane/PanelSections/AppActions.hpp"
#include "Calvane/PanelSections/KeyedRows.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/ElidedLabel.hpp"
#include "Calvane/PanelSections/SectionTexts.hpp"
#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/SystemProcesses.hpp"

namespace calvane {

namespace {
// Searching backwards from position 0 can match only at the very start: "tool:git" passes,
// "my-tool:git" does not.
bool isTool(const HeatSource& source) { return source.key.rfind("tool:", 0) == 0; }
}  // namespace

HeatDetail::HeatDetail(const AppHeat& app, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    explanation_ = wrappingLabel({}, 11, FontWeight::regular, Foreground::secondary);
    layout->addWidget(explanation_);
    processes_ = new QVBoxLayout;
    processes_->setSpacing(4);
    layout->addLayout(processes_);

    auto* actions = new QHBoxLayout;
    layout->addLayout(actions);
    monitor_ = new QuietButton(QStringLiteral("Open Activity Monitor"));
    connect(monitor_, &QAbstractButton::clicked, this, [] { openActivityMonitor(); });
    quit_ = new QuietButton({});
    // Reads the key at the click, so the button follows setApp() without being connected again.
    connect(quit_, &QAbstractButton::clicked, this, [this] { quitApp(app_.source.key); });
    more_ = new PullDownButton(QStringLiteral("More"), 11);
    // Left empty here, which makes the first setApp() fill it.
    more_->setMenu(new QMenu(more_));
    for (QWidget* w : {static_cast<QWidget*>(monitor_), static_cast<QWidget*>(quit_), static_cast<QWidget*>(more_)})
        actions->addWidget(w);
    actions->addStretch(1);
    // Beside a long app name the note shortens (as "Quit <name>" does) rather than widen the row.
    estimated_ = new ElidedLabel(Qt::ElideRight);
    estimated_->setText(QStringLiteral("\u2248 estimated from CPU time"));
    estimated_->setFont(systemFont(9.5));
    setLabelColor(estimated_, Theme::current().foreground(Foreground::tertiary));
    estimated_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // whole where it fits
    // The note can shrink no further than its first word with the ellipsis. The width is measured
    // in the label's own font, so the font must be set first, and rounded up: 58.3 becomes 59.
    estimated_->setMinimumWidth(static_cast<int>(
        std::ceil(QFontMetricsF(estimated_->font()).horizontalAdvance(QStringLiteral("\u2248 estimated\u2026")))));
    actions->addWidget(estimated_);
    setApp(app);
}

HeatDetail::ProcessRow HeatDetail::makeProcessRow() {
    ProcessRow row;
    row.widget = new QWidget;
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    row.name = new ElidedLabel;
    row.name->setFont(systemFont(10.5));
    setLabelColor(row.name, Theme::current().foreground(Foreground::secondary));
    row.cpu = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    row.gpu = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    row.watts = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    // Fixed widths keep the figures in columns from row to row, whatever their digits; the name
    // gets the remaining width.
    row.cpu->setFixedWidth(64);
    row.gpu->setFixedWidth(50);
    row.watts->setFixedWidth(48);
    for (QLabel* label : {row.cpu, row.gpu, row.watts}) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.name, 1);
    layout->addSpacing(4);
    layout->addWidget(row.cpu);
    layout->addWidget(row.gpu);
    layout->addWidget(row.watts);
    return row;
}

void HeatDetail::setApp(const AppHeat& app) {
    // Must be compared before app_ is overwritten. The test for an empty menu covers the first
    // call, where an app without a name would equal the blank app_.
    const bool renamed = app.source.name != app_.source.name || more_->menu()->isEmpty();
    app_ = app;
    const auto text = SystemProcesses::explanation(app.source);
    explanation_->setText(text ? q(*text) : QString());
    explanation_->setVisible(text.has_value());

    std::vector<int32_t> pids;
    // Takes the first six in the order given. The pids are thus a prefix of app.processes, so one
    // index serves for both in the callback below.
    for (std::size_t i = 0; i < std::min<std::size_t>(app.processes.size(), 6); ++i) pids.push_back(app.processes[i].pid);
    updateKeyedRows(
        processRows_, processes_, pids, [this](std::size_t) { return makeProcessRow(); },
        [&](ProcessRow& row, std::size_t i) {
            const ProcessHeat& process = app.processes[i];
            row.name->setText(q(process.name));  // shortened to its width when drawn
            setFigureText(row.cpu, QStringLiteral("CPU ") + q(formatCPUShare(process.cpuCores, processorCount())));
            row.cpu->setToolTip(q(describeCPU(process.cpuCores, processorCount())));
            // Without a GPU share the label is blanked, not hidden, so the watts stay in their
            // column.
            setFigureText(row.gpu, q(gpuText(process.gpuShare).value_or("")));
            setFigureText(row.watts, (process.isMeasured ? QString() : QStringLiteral("\u2248")) + q(formatWatts(process.watts)));
        },
        [](const ProcessRow& row) { return row.widget; });

    // Only a source that is neither system nor tool can be quit from here; the others get the
    // Activity Monitor button instead.
    const bool application = !app.source.isSystem && !isTool(app.source);
    monitor_->setVisible(!application);
    quit_->setVisible(application);
    more_->setVisible(application);
    const QString name = q(app.source.name);
    // Qt takes a single & in button and menu texts as a shortcut mark: unescaped, "R&D" would read
    // "RD".
    quit_->setText(QStringLiteral("Quit ") + escapeMnemonic(name));
    // The name is all the menu shows of the app, so new figures alone leave it as it is, and a
    // menu that is open keeps its entries. The force-quit action reads key and name when chosen.
    if (renamed) {
        QMenu* menu = more_->menu();
        menu->clear();
        menu->addAction(QStringLiteral("Force Quit ") + escapeMnemonic(name) + QStringLiteral("\u2026"), this,
                        [this] { confirmForceQuit(app_.source.key, QString::fromStdString(app_.source.name), this); });
        menu->addAction(QStringLiteral("Show in Activity Monitor"), this, [] { openActivityMonitor(); });
    }

    bool estimated = false;
    // Looks at every process, not just the six shown: an estimated eighth one still brings up the
    // note.
    for (const ProcessHeat& process : app.processes) estimated = estimated || !process.isMeasured;
    estimated_->setVisible(estimated);
}

// Finds the row through the layout because the map is sorted by pid, not by place: with 812 shown
// above 95, the map would give 95 first. An index past the end leaves item null, and the result is
// null.
QWidget* HeatDetail::processNameLabel(std::size_t i) const {
    QLayoutItem* item = i < static_cast<std::size_t>(processes_->count()) ? processes_->itemAt(static_cast<int>(i)) : nullptr;
    for (const auto& [pid, row] : processRows_)
        if (item && row.widget == item->widget()) return row.name;
    return nullptr;
}

QString HeatDetail::processName(std::size_t i) const {
    // The cast passes a null label through, so a missing row gives an empty string.
    const auto* label = qobject_cast<ElidedLabel*>(processNameLabel(i));
    return label ? label->shownText() : QString();
}

bool HeatDetail::showsEstimateNote() const { return !estimated_->isHidden(); }

}  // namespace calvane
