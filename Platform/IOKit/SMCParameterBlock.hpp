// The fixed 80-byte record that goes into and comes back from every request to the
// AppleSMC user client, and the command byte it carries. Multi-byte fields are
// little-endian; key and data-type codes are 32-bit numbers with the first character in
// the most significant byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace calvane {

// The command byte of a request.
struct SMCCommand {
    enum Case : uint8_t { read = 5, write = 6, keyAtIndex = 8, readKeyInfo = 9 };
};

struct SMCParameterBlock {
    static constexpr std::size_t size = 80;
    static constexpr std::size_t valueCapacity = 32;
    // Selector of the user client's structure method that takes and returns this block.
    static constexpr uint32_t selector = 2;
    // Result bytes the clients act on; any other non-zero result is a plain failure.
    static constexpr uint8_t success = 0;
    static constexpr uint8_t indexOutOfRange = 0xB8;

    uint32_t key = 0;          // offset 0
    uint32_t dataSize = 0;     // offset 28
    uint32_t dataType = 0;     // offset 32
    uint8_t attributes = 0;    // offset 36
    uint8_t result = 0;        // offset 40
    uint8_t command = 0;       // offset 42
    uint32_t index = 0;        // offset 44
    std::array<uint8_t, valueCapacity> bytes{};  // offset 48

    // A request for the size and type of `key`.
    static SMCParameterBlock keyInfoRequest(uint32_t key);
    // A request for the first `size` bytes of `key`'s value.
    static SMCParameterBlock readRequest(uint32_t key, uint32_t size);

    // The 80 bytes of the block; reserved and padding bytes are zero.
    std::array<uint8_t, size> encoded() const;
    // Reads the fields back from 80 bytes; reserved and padding bytes are not read.
    static SMCParameterBlock decode(std::span<const uint8_t, size> raw);

    friend bool operator==(const SMCParameterBlock&, const SMCParameterBlock&) = default;
};

}  // namespace calvane
