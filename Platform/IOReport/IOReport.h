/* The energy-counter library's C interface (IOReport), as libIOReport.so exports it.
 * Dictionaries and strings are the Core Foundation-style objects of
 * Platform/CoreFoundation; Copy and Create results belong to the caller, Get results do
 * not. The function-pointer types serve callers that look the functions up by name. */
#pragma once

#include <stdint.h>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

extern "C" {

typedef CFTypeRef IOReportSubscriptionRef;

CFDictionaryRef IOReportCopyChannelsInGroup(CFStringRef group, CFStringRef subgroup, uint64_t a, uint64_t b, uint64_t c);
CFDictionaryRef IOReportCopyAllChannels(uint64_t a, uint64_t b);
CFStringRef IOReportChannelGetGroup(CFDictionaryRef channel);
IOReportSubscriptionRef IOReportCreateSubscription(void* unused, CFMutableDictionaryRef channels,
                                                   CFMutableDictionaryRef* subscribed, uint64_t options, CFTypeRef unused2);
CFDictionaryRef IOReportCreateSamples(IOReportSubscriptionRef subscription, CFMutableDictionaryRef channels, CFTypeRef unused);
CFDictionaryRef IOReportCreateSamplesDelta(CFDictionaryRef older, CFDictionaryRef newer, CFTypeRef unused);
int64_t IOReportSimpleGetIntegerValue(CFDictionaryRef channel, int32_t unused);
CFStringRef IOReportChannelGetChannelName(CFDictionaryRef channel);
CFStringRef IOReportChannelGetUnitLabel(CFDictionaryRef channel);

typedef CFDictionaryRef (*IOReportCopyChannelsInGroupFunction)(CFStringRef, CFStringRef, uint64_t, uint64_t, uint64_t);
typedef CFDictionaryRef (*IOReportCopyAllChannelsFunction)(uint64_t, uint64_t);
typedef CFStringRef (*IOReportChannelGetGroupFunction)(CFDictionaryRef);
typedef IOReportSubscriptionRef (*IOReportCreateSubscriptionFunction)(void*, CFMutableDictionaryRef, CFMutableDictionaryRef*,
                                                                      uint64_t, CFTypeRef);
typedef CFDictionaryRef (*IOReportCreateSamplesFunction)(IOReportSubscriptionRef, CFMutableDictionaryRef, CFTypeRef);
typedef CFDictionaryRef (*IOReportCreateSamplesDeltaFunction)(CFDictionaryRef, CFDictionaryRef, CFTypeRef);
typedef int64_t (*IOReportSimpleGetIntegerValueFunction)(CFDictionaryRef, int32_t);
typedef CFStringRef (*IOReportChannelGetStringFunction)(CFDictionaryRef);
}
