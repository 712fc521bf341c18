// The frames that carry messages over the service sockets: a 4-byte big-endian length,
// then that many bytes of payload. A reader never allocates for an announced length; it
// keeps only the bytes that arrived, up to the frame limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvane::xpc {

// The largest payload a frame may carry. Larger than the fan-control wire's 65,535-byte
// documents, so that an oversized document reaches the service and is refused there.
inline constexpr std::size_t maximumFramePayload = 256 * 1024;

// The frame for `payload`; nothing when the payload is larger than the limit.
std::optional<std::string> encodeFrame(std::string_view payload);

// Cuts a byte stream into frame payloads.
class FrameReader {
public:
    enum class Status { ok, tooLarge };

    // Appends `bytes` and moves every complete payload into `frames`, in order. Once a
    // frame announces more than the limit the reader answers tooLarge for good and keeps
    // nothing more; the payloads completed before it are still delivered.
    Status feed(std::string_view bytes, std::vector<std::string>& frames);

    // True while part of a frame (its length or its payload) has arrived but not all of it.
    bool hasPartialFrame() const { return !buffer_.empty(); }

private:
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace calvane::xpc
