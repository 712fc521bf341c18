/*
 * Creates the four sections over the panel's one monitor and hands each to its slot; the heat list
 * also receives the panel itself, so it works with more than the monitor's data.
 */
#include "Calvane/PanelSections/PanelSections.hpp"

#include "Calvane/Panel/Panel.hpp"
#include "Calvane/PanelSections/FansCard.hpp"
#include "Calvane/PanelSections/Headline.hpp"
#include "Calvane/PanelSections/HeatList.hpp"
#include "Calvane/PanelSections/SpinUpList.hpp"

namespace calvane {

void installPanelSections(Panel& panel) {
    panel.setSection(PanelSection::headline, new Headline(panel.monitor()));
    panel.setSection(PanelSection::fansCard, new FansCard(panel.monitor()));
    panel.setSection(PanelSection::heatList, new HeatList(panel.monitor(), panel));
    panel.setSection(PanelSection::spinUpList, new SpinUpList(panel.monitor()));
}

}  // namespace calvane
