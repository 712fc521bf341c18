// The icons of heat sources: an application's own icon from its bundle, a few system
// groups' icons, and the symbol shown in place of a missing one. Each source key is looked
// up once per process; the answer, found or not, is kept. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <QImage>

#include "CalvaneCore/HeatSource.hpp"

namespace calvane {

// The icon of `source`, from the cache after the first lookup of its key.
std::optional<QImage> appIcon(const HeatSource& source);
// The icons of the built-in system sources; none for any other key.
std::optional<QImage> systemIcon(const HeatSource& source);
// The workspace's icon of an existing file: a bundle's icon file when Qt can read it,
// otherwise a generic application icon; none when nothing exists at `path`.
std::optional<QImage> fileIcon(const std::string& path);

// How many lookups (cache misses) appIcon has made: for tests.
int iconLookupCount();

}  // namespace calvane
