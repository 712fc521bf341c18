// Small reference-counted property values in the shape of Core Foundation objects
// (text, numbers, Booleans, lists, dictionaries with text keys, opaque objects): what the
// IOReport library, the IOAccelerator registry and property lists pass around. The
// objects are opaque C structs so that they can cross a C library interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
struct __CFObject;
typedef const struct __CFObject* CFTypeRef;
typedef CFTypeRef CFStringRef;
typedef CFTypeRef CFNumberRef;
typedef CFTypeRef CFArrayRef;
typedef CFTypeRef CFDictionaryRef;
typedef struct __CFObject* CFMutableDictionaryRef;
}

namespace calvane::cf {

enum class Kind { string, number, boolean, array, dictionary, opaque };

// Adds one reference; answers its argument (null stays null).
CFTypeRef retain(CFTypeRef object);
// Drops one reference and frees the object with its last one (null is ignored).
void release(CFTypeRef object);

// Owns one reference.
class Ref {
public:
    Ref() = default;
    static Ref adopt(CFTypeRef object) { return Ref(object); }
    static Ref retaining(CFTypeRef object) { return Ref(retain(object)); }
    Ref(const Ref& other) : object_(retain(other.object_)) {}
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { release(object_); }

    CFTypeRef get() const { return object_; }
    // The owned reference, handed over to the caller.
    CFTypeRef leak() {
        CFTypeRef out = object_;
        object_ = nullptr;
        return out;
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(CFTypeRef object) : object_(object) {}
    CFTypeRef object_ = nullptr;
};

Ref string(std::string_view text);
Ref number(int64_t value);
Ref number(double value);
Ref boolean(bool value);
// A list holding a reference to each element (null elements are left out).
Ref array(std::span<const CFTypeRef> elements);
Ref array(const std::vector<Ref>& elements);
// An empty mutable dictionary.
Ref dictionary();
// Stands in for an object of a library's own (a subscription): keeps `payload` alive.
Ref opaque(std::shared_ptr<void> payload);

// Kind of a non-null object.
Kind kindOf(CFTypeRef object);

std::optional<std::string_view> stringValue(CFTypeRef object);
std::optional<bool> boolValue(CFTypeRef object);
// A number as a double (integers converted).
std::optional<double> doubleValue(CFTypeRef object);
// A number as a signed integer: integers as they are, doubles cut toward zero when they
// fit; nothing otherwise.
std::optional<int64_t> int64Value(CFTypeRef object);
// A number as an unsigned counter: negative and non-finite figures are refused, doubles
// above the range saturate.
std::optional<uint64_t> uint64Value(CFTypeRef object);
std::optional<std::span<const CFTypeRef>> arrayValue(CFTypeRef object);
// The value under `key` (not retained), or null when `dictionary` is not a dictionary
// or has no such key.
CFTypeRef value(CFTypeRef dictionary, std::string_view key);
// Keys in ascending order with their values (not retained); nothing for a non-dictionary.
std::optional<std::vector<std::pair<std::string_view, CFTypeRef>>> entries(CFTypeRef dictionary);
// Sets a key of a mutable dictionary (null value removes it); false when `dictionary`
// is not a mutable dictionary.
bool setValue(CFTypeRef dictionary, std::string_view key, CFTypeRef value);
// A mutable dictionary holding the same entries; null for a non-dictionary.
Ref mutableCopy(CFTypeRef dictionary);
std::shared_ptr<void> opaqueValue(CFTypeRef object);

}  // namespace calvane::cf
