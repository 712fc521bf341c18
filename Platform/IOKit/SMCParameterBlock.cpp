/*
 * Translates parameter blocks to and from their 80-byte wire form. The request builders set only
 * what their command needs and leave the other fields zero. encoded and decode mirror each other
 * offset for offset, so a field moved in one must move in the other.
 */
#include "Platform/IOKit/SMCParameterBlock.hpp"

#include <algorithm>

namespace calvane {
namespace {

void put32(std::array<uint8_t, SMCParameterBlock::size>& out, std::size_t offset, uint32_t v) {
    // Shifting makes the result independent of the host's byte order: 0x11223344 is stored as 44
    // 33 22 11.
    for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(std::span<const uint8_t, SMCParameterBlock::size> raw, std::size_t offset) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(raw[offset + i]) << (8 * i);
    return v;
}

}  // namespace

SMCParameterBlock SMCParameterBlock::keyInfoRequest(uint32_t key) {
    SMCParameterBlock request;
    request.key = key;
    request.command = SMCCommand::readKeyInfo;
    return request;
}

SMCParameterBlock SMCParameterBlock::readRequest(uint32_t key, uint32_t size) {
    SMCParameterBlock request;
    request.key = key;
    request.dataSize = size;
    request.command = SMCCommand::read;
    return request;
}

std::array<uint8_t, SMCParameterBlock::size> SMCParameterBlock::encoded() const {
    // Zeroed first because the gaps, such as bytes 4 to 27, are not written below.
    std::array<uint8_t, size> out{};
    put32(out, 0, key);
    put32(out, 28, dataSize);
    put32(out, 32, dataType);
    out[36] = attributes;
    out[40] = result;
    out[42] = command;
    put32(out, 44, index);
    std::copy(bytes.begin(), bytes.end(), out.begin() + 48);
    return out;
}

SMCParameterBlock SMCParameterBlock::decode(std::span<const uint8_t, size> raw) {
    SMCParameterBlock b;
    b.key = get32(raw, 0);
    b.dataSize = get32(raw, 28);
    b.dataType = get32(raw, 32);
    b.attributes = raw[36];
    b.result = raw[40];
    b.command = raw[42];
    b.index = get32(raw, 44);
    // Fills bytes exactly: 80 - 48 is valueCapacity, 32.
    std::copy(raw.begin() + 48, raw.end(), b.bytes.begin());
    return b;
}

}  // namespace calvane
