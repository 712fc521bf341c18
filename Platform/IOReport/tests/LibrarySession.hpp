// Test helper: libIOReport.so opened as the application opens it, with the functions the
// tests call, and a subscription to the channels of a channel list.
#pragma once

#include <dlfcn.h>

#include "Platform/IOReport/IOReport.h"

namespace calvane::fixtures {

// Members are initialized in the order they are declared, so `library` has to stay first: every
// symbol() call below reads it. If the library does not open, all the function pointers are null,
// which is why tests check `library` before calling anything.
struct LibrarySession {
    void* library = ::dlopen(CALVANE_IOREPORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    IOReportCopyChannelsInGroupFunction copyGroup = symbol<IOReportCopyChannelsInGroupFunction>("IOReportCopyChannelsInGroup");
    IOReportCopyAllChannelsFunction copyAll = symbol<IOReportCopyAllChannelsFunction>("IOReportCopyAllChannels");
    IOReportCreateSubscriptionFunction subscribe = symbol<IOReportCreateSubscriptionFunction>("IOReportCreateSubscription");
    IOReportCreateSamplesFunction createSamples = symbol<IOReportCreateSamplesFunction>("IOReportCreateSamples");
    IOReportCreateSamplesDeltaFunction delta = symbol<IOReportCreateSamplesDeltaFunction>("IOReportCreateSamplesDelta");
    IOReportSimpleGetIntegerValueFunction value = symbol<IOReportSimpleGetIntegerValueFunction>("IOReportSimpleGetIntegerValue");
    IOReportChannelGetStringFunction name = symbol<IOReportChannelGetStringFunction>("IOReportChannelGetChannelName");
    IOReportChannelGetStringFunction unit = symbol<IOReportChannelGetStringFunction>("IOReportChannelGetUnitLabel");
    IOReportChannelGetGroupFunction group = symbol<IOReportChannelGetGroupFunction>("IOReportChannelGetGroup");

    cf::Ref subscription, subscribed;

    // Subscribes to the channels of `found`; false when no subscription is made.
    bool subscribeTo(CFTypeRef found) {
        // The library's function takes a mutable dictionary, so it gets a copy and the caller's
        // `found` stays as it was.
        auto wanted = cf::mutableCopy(found);
        CFMutableDictionaryRef raw = nullptr;
        subscription = cf::Ref::adopt(subscribe(nullptr, const_cast<CFMutableDictionaryRef>(wanted.get()), &raw, 0, nullptr));
        // The library returns this dictionary through `raw`; it is adopted like the subscription,
        // and sample() passes both back.
        subscribed = cf::Ref::adopt(raw);
        return subscription && subscribed;
    }

    // Needs a subscribeTo that returned true; each call gives a new sample for the caller to hold.
    cf::Ref sample() const {
        return cf::Ref::adopt(createSamples(subscription.get(), const_cast<CFMutableDictionaryRef>(subscribed.get()), nullptr));
    }

private:
    template <class F>
    F symbol(const char* symbolName) const {
        // On Linux a null handle means RTLD_DEFAULT, so without this check dlsym would search the
        // whole process instead of failing.
        return library ? reinterpret_cast<F>(::dlsym(library, symbolName)) : nullptr;
    }
};

}  // namespace calvane::fixtures
