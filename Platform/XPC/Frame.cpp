#include "Platform/XPC/Frame.hpp"

namespace calvane::xpc {

std::optional<std::string> encodeFrame(std::string_view payload) {
    if (payload.size() > maximumFramePayload) return std::nullopt;
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<char>((n >> 24) & 0xff));
    frame.push_back(static_cast<char>((n >> 16) & 0xff));
    frame.push_back(static_cast<char>((n >> 8) & 0xff));
    frame.push_back(static_cast<char>(n & 0xff));
    frame.append(payload);
    return frame;
}

FrameReader::Status FrameReader::feed(std::string_view bytes, std::vector<std::string>& frames) {
    while (!failed_ && !bytes.empty()) {
        // Take only what the current frame still needs, so the buffer never outgrows one frame.
        std::size_t wanted = 4;
        if (buffer_.size() >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
            const uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            wanted = 4 + std::size_t(length);
        }
        const std::size_t take = std::min(wanted - buffer_.size(), bytes.size());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer_.size() == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
            const uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            if (length > maximumFramePayload) {
                failed_ = true;
                buffer_.clear();
                buffer_.shrink_to_fit();
                break;
            }
            wanted = 4 + std::size_t(length);
        }
        if (buffer_.size() >= 4 && buffer_.size() == wanted) {
            frames.push_back(buffer_.substr(4));
            buffer_.clear();
        }
    }
    return failed_ ? Status::tooLarge : Status::ok;
}

}  // namespace calvane::xpc
