/*
 * Answers class matches by walking the provider's trees depth first, and reads properties,
 * children and class names from the entries found. Each match calls the provider again and caches
 * nothing. A registry that cannot be read stays distinct from one without a match: the first gives
 * nothing, the second an empty list.
 */
#include "Platform/IORegistry/IORegistry.hpp"

#include <algorithm>

namespace calvane::io {

namespace {

bool conforms(const RegistryEntry& entry, std::string_view className) {
    return entry.className == className ||
           std::find(entry.superclasses.begin(), entry.superclasses.end(), className) != entry.superclasses.end();
}

void collect(const Entry& entry, std::string_view className, std::vector<Entry>& out, int depth) {
    // Roots start at depth 0, so 65 levels are visited; the limit also ends the walk if entries
    // form a cycle.
    if (!entry || depth > 64) return;
    if (conforms(*entry, className)) out.push_back(entry);
    for (const auto& child : entry->children) collect(child, className, out, depth + 1);
}

}  // namespace

std::optional<std::vector<Entry>> Registry::matchingServices(std::string_view className) const {
    const auto roots = provider_ ? provider_() : std::nullopt;
    if (!roots) return std::nullopt;
    std::vector<Entry> out;
    for (const auto& root : *roots) collect(root, className, out, 0);
    return out;
}

cf::Ref createProperty(const Entry& entry, std::string_view key) {
    if (!entry) return {};
    return cf::Ref::retaining(cf::value(entry->properties.get(), key));
}

std::optional<std::vector<Entry>> childIterator(const Entry& entry) {
    if (!entry) return std::nullopt;
    return entry->children;
}

std::string objectClass(const Entry& entry) {
    if (!entry) return {};
    // 127 characters and the zero byte fill the 128-byte buffer.
    std::string name = entry->className.substr(0, 127);
    if (const auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
    return name;
}

}  // namespace calvane::io
