/*
 * Implements the values behind `CFTypeRef` as one heap object with a reference count, a mutability
 * flag and a variant payload. Factories wrap a new object in a `Ref` that owns its first
 * reference, and containers hold a `Ref` per element, so freeing a container releases its
 * contents. Readers other than `kindOf` accept null and answer empty for it or for another payload
 * type. Views and plain pointers they return borrow from the object. Only the count is atomic, so
 * changing a dictionary while another thread reads it needs the caller's own lock.
 */
#include "Platform/CoreFoundation/CoreFoundation.hpp"

#include <atomic>
#include <cmath>
#include <variant>

#include "CalvaneCore/Saturating.hpp"

using calvane::cf::Ref;

struct __CFObject {
    using Dictionary = std::map<std::string, Ref, std::less<>>;
    std::atomic<long> references{1};
    bool isMutable = false;
    // `kindOf` switches on the index of the alternative, so reordering or inserting types here
    // means renumbering its cases.
    std::variant<std::string, int64_t, double, bool, std::vector<Ref>, Dictionary, std::shared_ptr<void>> payload;
};

namespace calvane::cf {

namespace {

template <class T>
Ref make(T value, bool isMutable = false) {
    auto* object = new __CFObject;
    object->isMutable = isMutable;
    object->payload = std::move(value);
    // The count already starts at 1 for this reference; retaining here would leave the object one
    // too high and never freed.
    return Ref::adopt(object);
}

template <class T>
const T* payload(CFTypeRef object) {
    return object ? std::get_if<T>(&object->payload) : nullptr;
}

}  // namespace

CFTypeRef retain(CFTypeRef object) {
    // Relaxed order is enough, since the caller already holds a reference that keeps the object
    // alive.
    if (object) const_cast<__CFObject*>(object)->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void release(CFTypeRef object) {
    // `fetch_sub` answers the count before the drop, so 1 means this was the last reference.
    // Acquire-release order makes other threads' earlier use of the object complete before it is
    // deleted.
    if (object && const_cast<__CFObject*>(object)->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

Ref string(std::string_view text) { return make(std::string(text)); }
Ref number(int64_t value) { return make(value); }
Ref number(double value) { return make(value); }
Ref boolean(bool value) { return make(value); }
Ref opaque(std::shared_ptr<void> payload) { return make(std::move(payload)); }
Ref dictionary() { return make(__CFObject::Dictionary{}, true); }

Ref array(std::span<const CFTypeRef> elements) {
    std::vector<Ref> held;
    held.reserve(elements.size());
    // Skipping nulls shifts later positions: {a, null, b} becomes a list of two with b at index 1.
    for (CFTypeRef e : elements)
        if (e) held.push_back(Ref::retaining(e));
    return make(std::move(held));
}

Ref array(const std::vector<Ref>& elements) {
    std::vector<CFTypeRef> raw;
    raw.reserve(elements.size());
    for (const auto& e : elements) raw.push_back(e.get());
    return array(raw);
}

Kind kindOf(CFTypeRef object) {
    switch (object->payload.index()) {
        case 0: return Kind::string;
        case 1:
        case 2: return Kind::number;
        case 3: return Kind::boolean;
        case 4: return Kind::array;
        case 5: return Kind::dictionary;
        default: return Kind::opaque;
    }
}

std::optional<std::string_view> stringValue(CFTypeRef object) {
    if (const auto* s = payload<std::string>(object)) return std::string_view(*s);
    return std::nullopt;
}

std::optional<bool> boolValue(CFTypeRef object) {
    if (const auto* b = payload<bool>(object)) return *b;
    return std::nullopt;
}

std::optional<double> doubleValue(CFTypeRef object) {
    if (const auto* i = payload<int64_t>(object)) return static_cast<double>(*i);
    if (const auto* d = payload<double>(object)) return *d;
    return std::nullopt;
}

std::optional<int64_t> int64Value(CFTypeRef object) {
    if (const auto* i = payload<int64_t>(object)) return *i;
    if (const auto* d = payload<double>(object)) {
        // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does; casting
        // a double outside the range is undefined.
        if (std::isfinite(*d) && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<uint64_t> uint64Value(CFTypeRef object) {
    if (const auto* i = payload<int64_t>(object)) {
        if (*i < 0) return std::nullopt;
        return static_cast<uint64_t>(*i);
    }
    if (const auto* d = payload<double>(object)) {
        // Any negative fraction is refused too: -0.5 gives nothing here, though `int64Value` cuts
        // it to 0.
        if (!std::isfinite(*d) || *d < 0) return std::nullopt;
        return clampedUInt64(*d);
    }
    return std::nullopt;
}

std::optional<std::span<const CFTypeRef>> arrayValue(CFTypeRef object) {
    const auto* list = payload<std::vector<Ref>>(object);
    if (!list) return std::nullopt;
    // A Ref holds exactly one pointer, so the list reads as a list of plain references.
    static_assert(sizeof(Ref) == sizeof(CFTypeRef));
    return std::span<const CFTypeRef>(reinterpret_cast<const CFTypeRef*>(list->data()), list->size());
}

CFTypeRef value(CFTypeRef dictionary, std::string_view key) {
    const auto* d = payload<__CFObject::Dictionary>(dictionary);
    if (!d) return nullptr;
    const auto it = d->find(key);
    return it == d->end() ? nullptr : it->second.get();
}

std::optional<std::vector<std::pair<std::string_view, CFTypeRef>>> entries(CFTypeRef dictionary) {
    const auto* d = payload<__CFObject::Dictionary>(dictionary);
    if (!d) return std::nullopt;
    std::vector<std::pair<std::string_view, CFTypeRef>> out;
    out.reserve(d->size());
    // The keys are views into the map's own strings, so each is valid only while its entry stays
    // in the dictionary.
    for (const auto& [k, v] : *d) out.emplace_back(k, v.get());
    return out;
}

bool setValue(CFTypeRef dictionary, std::string_view key, CFTypeRef newValue) {
    if (!dictionary || !dictionary->isMutable) return false;
    // Casting const away is legal because `make` creates every object as non-const.
    auto* d = std::get_if<__CFObject::Dictionary>(&const_cast<__CFObject*>(dictionary)->payload);
    if (!d) return false;
    // Null is never stored, so a null from `value` on a dictionary means the key is missing.
    // Removing a missing key still succeeds.
    if (!newValue) {
        if (const auto it = d->find(key); it != d->end()) d->erase(it);
        return true;
    }
    (*d)[std::string(key)] = Ref::retaining(newValue);
    return true;
}

Ref mutableCopy(CFTypeRef dictionary) {
    const auto* d = payload<__CFObject::Dictionary>(dictionary);
    if (!d) return {};
    // The copy is shallow: both dictionaries share the same value objects, so a change inside a
    // nested mutable dictionary shows in both.
    return make(*d, true);
}

std::shared_ptr<void> opaqueValue(CFTypeRef object) {
    if (const auto* p = payload<std::shared_ptr<void>>(object)) return *p;
    return nullptr;
}

}  // namespace calvane::cf
