// A small IOKit registry: entries with a class name, a property dictionary and children,
// matched by class as IOServiceGetMatchingServices does. What fills it is a provider;
// the one for Linux builds the graphics accelerators and their clients from DRM.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace calvane::io {

struct RegistryEntry {
    std::string className;
    std::vector<std::string> superclasses;  // the classes it also counts as, for matching
    cf::Ref properties;                     // a dictionary, or null for none
    std::vector<std::shared_ptr<const RegistryEntry>> children;  // in the IOService plane
};

using Entry = std::shared_ptr<const RegistryEntry>;

// Supplies the registry's top entries; nothing when the registry cannot be read.
using Provider = std::function<std::optional<std::vector<Entry>>()>;

class Registry {
public:
    explicit Registry(Provider provider) : provider_(std::move(provider)) {}

    // Every entry, at any depth, of the class or a subclass of it, in tree order;
    // nothing when the registry cannot be read.
    std::optional<std::vector<Entry>> matchingServices(std::string_view className) const;

private:
    Provider provider_;
};

// IORegistryEntryCreateCFProperty: the property (a new reference) or null.
cf::Ref createProperty(const Entry& entry, std::string_view key);
// IORegistryEntryGetChildIterator in the IOService plane.
std::optional<std::vector<Entry>> childIterator(const Entry& entry);
// IOObjectGetClass: the class name as it fits a 128-byte buffer with its zero byte.
std::string objectClass(const Entry& entry);

}  // namespace calvane::io
