// The exported functions of libIOReport.so over the default channel provider. A channel
// is a dictionary with its group, name, unit label, value and wrap range; a sample or a
// channel list is a dictionary whose "IOReportChannels" is a list of channels.
#include "Platform/IOReport/IOReport.h"

#include <mutex>

#include "Platform/IOReport/ChannelProvider.hpp"

using namespace calvane;
using namespace calvane::ioreport;

namespace {

constexpr const char* channelsKey = "IOReportChannels";
constexpr const char* groupKey = "IOReportGroupName";
constexpr const char* nameKey = "IOReportChannelName";
constexpr const char* unitKey = "IOReportChannelUnitLabel";
constexpr const char* valueKey = "IOReportSimpleValue";
constexpr const char* rangeKey = "IOReportChannelRange";

// Lives behind the opaque reference the caller holds, so all samples of a subscription come from
// the provider chosen when it was made.
struct Subscription {
    std::mutex lock;  // a provider is read by one caller at a time
    std::unique_ptr<ChannelProvider> provider;
};

cf::Ref channelDictionary(const Channel& c, bool withValue) {
    auto d = cf::dictionary();
    cf::setValue(d.get(), groupKey, cf::string(c.group).get());
    cf::setValue(d.get(), nameKey, cf::string(c.name).get());
    cf::setValue(d.get(), unitKey, cf::string(c.unitLabel).get());
    // Numbers are stored as signed 64-bit values, so a larger count is held at INT64_MAX; a plain
    // cast would turn it negative.
    cf::setValue(d.get(), rangeKey, cf::number(static_cast<int64_t>(std::min<uint64_t>(c.range, INT64_MAX))).get());
    if (withValue) cf::setValue(d.get(), valueKey, cf::number(static_cast<int64_t>(std::min<uint64_t>(c.value, INT64_MAX))).get());
    return d;
}

cf::Ref channelList(const std::vector<cf::Ref>& channels) {
    auto d = cf::dictionary();
    cf::setValue(d.get(), channelsKey, cf::array(channels).get());
    return d;
}

// A missing or non-string entry reads as empty text, so two channels that both lack a key count as
// equal in it.
std::string text(CFTypeRef object, const char* key) {
    const auto s = cf::stringValue(cf::value(object, key));
    return s ? std::string(*s) : std::string();
}

bool sameChannel(CFTypeRef a, CFTypeRef b) { return text(a, groupKey) == text(b, groupKey) && text(a, nameKey) == text(b, nameKey); }

// The span owns nothing, so the dictionary must outlive its use. A missing list reads as an empty
// one.
std::span<const CFTypeRef> channelsOf(CFTypeRef dictionary) {
    return cf::arrayValue(cf::value(dictionary, channelsKey)).value_or(std::span<const CFTypeRef>{});
}

// Without a group every channel is listed. A group that matches nothing gives a dictionary with an
// empty list, not null, and leak() passes the reference to the caller.
CFDictionaryRef copyChannels(const std::optional<std::string>& group) {
    std::vector<cf::Ref> channels;
    for (const auto& c : makeDefaultProvider()->read())
        if (!group || c.group == *group) channels.push_back(channelDictionary(c, false));
    return channelList(channels).leak();
}

}  // namespace

// Keeps a function visible even when the library is built with hidden symbols, so that a lookup by
// name finds it.
#define EXPORTED __attribute__((visibility("default")))

extern "C" {

// The subgroup and the three integers are ignored; null comes back only when `group` holds no
// string.
EXPORTED CFDictionaryRef IOReportCopyChannelsInGroup(CFStringRef group, CFStringRef, uint64_t, uint64_t, uint64_t) {
    const auto name = cf::stringValue(group);
    if (!name) return nullptr;
    return copyChannels(std::string(*name));
}

EXPORTED CFDictionaryRef IOReportCopyAllChannels(uint64_t, uint64_t) { return copyChannels(std::nullopt); }

// This getter and the next two return the channel's own reference, valid only as long as the
// channel keeps it.
EXPORTED CFStringRef IOReportChannelGetGroup(CFDictionaryRef channel) { return cf::value(channel, groupKey); }
EXPORTED CFStringRef IOReportChannelGetChannelName(CFDictionaryRef channel) { return cf::value(channel, nameKey); }
EXPORTED CFStringRef IOReportChannelGetUnitLabel(CFDictionaryRef channel) { return cf::value(channel, unitKey); }

// Channels from a list or a subscription carry no value and read as 0, the same as a true count of
// 0.
EXPORTED int64_t IOReportSimpleGetIntegerValue(CFDictionaryRef channel, int32_t) {
    return cf::int64Value(cf::value(channel, valueKey)).value_or(0);
}

EXPORTED IOReportSubscriptionRef IOReportCreateSubscription(void*, CFMutableDictionaryRef desired, CFMutableDictionaryRef* subscribed,
                                                            uint64_t, CFTypeRef) {
    if (!desired || !subscribed) return nullptr;
    auto subscription = std::make_shared<Subscription>();
    subscription->provider = makeDefaultProvider();
    std::vector<cf::Ref> kept;
    const auto available = subscription->provider->read();
    // The result follows the order of the wanted channels and takes the first match for each.
    // Wanted channels that are not available are dropped silently, so callers should sample with
    // `subscribed` and not with `desired`.
    for (CFTypeRef wanted : channelsOf(desired)) {
        for (const auto& c : available) {
            if (c.group == text(wanted, groupKey) && c.name == text(wanted, nameKey)) {
                kept.push_back(channelDictionary(c, false));
                break;
            }
        }
    }
    // With no channel left the call fails and `*subscribed` stays as the caller had it.
    if (kept.empty()) return nullptr;
    *subscribed = const_cast<CFMutableDictionaryRef>(channelList(kept).leak());
    return cf::opaque(subscription).leak();
}

EXPORTED CFDictionaryRef IOReportCreateSamples(IOReportSubscriptionRef subscriptionRef, CFMutableDictionaryRef channels, CFTypeRef) {
    // The cast checks no type, so the reference must be one that IOReportCreateSubscription
    // returned.
    auto subscription = std::static_pointer_cast<Subscription>(cf::opaqueValue(subscriptionRef));
    if (!subscription || !channels) return nullptr;
    std::vector<Channel> now;
    {
        // Only the provider's read needs the lock; the dictionaries are built afterwards from this
        // call's own copy.
        std::lock_guard guard(subscription->lock);
        now = subscription->provider->read();
    }
    std::vector<cf::Ref> sampled;
    // The caller's list decides what is sampled, not the set agreed at subscription. A channel the
    // provider no longer lists is left out of the sample.
    for (CFTypeRef wanted : channelsOf(channels)) {
        for (const auto& c : now) {
            if (c.group == text(wanted, groupKey) && c.name == text(wanted, nameKey)) {
                sampled.push_back(channelDictionary(c, true));
                break;
            }
        }
    }
    return channelList(sampled).leak();
}

EXPORTED CFDictionaryRef IOReportCreateSamplesDelta(CFDictionaryRef older, CFDictionaryRef newer, CFTypeRef) {
    // A dictionary without a channel list gives null, whereas two samples with no channel in
    // common give an empty list.
    if (!cf::value(older, channelsKey) || !cf::value(newer, channelsKey)) return nullptr;
    std::vector<cf::Ref> deltas;
    for (CFTypeRef b : channelsOf(newer)) {
        for (CFTypeRef a : channelsOf(older)) {
            if (!sameChannel(a, b)) continue;
            const auto before = cf::uint64Value(cf::value(a, valueKey));
            const auto after = cf::uint64Value(cf::value(b, valueKey));
            const auto range = cf::uint64Value(cf::value(b, rangeKey)).value_or(0);
            if (!before || !after) break;
            uint64_t difference = 0;
            // With a range of 1000, a count going from 990 to 15 gives 1000 - 990 + 15 = 25. More
            // than one wrap between samples cannot be detected, so samples must be taken often
            // enough.
            if (*after >= *before) difference = *after - *before;
            else if (range > *before) difference = range - *before + *after;  // the counter wrapped once
            else break;  // a counter that went back without a known range: no figure
            // Copying the newer channel keeps its names, unit and range; with the value replaced,
            // the same getters read a delta as they read a sample.
            auto d = cf::mutableCopy(b);
            cf::setValue(d.get(), valueKey, cf::number(static_cast<int64_t>(std::min<uint64_t>(difference, INT64_MAX))).get());
            deltas.push_back(std::move(d));
            break;
        }
    }
    return channelList(deltas).leak();
}

}  // extern "C"
