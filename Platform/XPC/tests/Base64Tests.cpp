/*
 * Checks that encoding and decoding undo each other for padded and unpadded lengths, and that the
 * decoder takes no second spelling of the same bytes.
 */
#include <gtest/gtest.h>

#include "Platform/XPC/Base64.hpp"

namespace calvane::xpc {
namespace {

TEST(Base64, RoundTripsEveryLengthAndMatchesTheStandardForm) {
    const std::vector<std::pair<std::string, std::string>> known = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [plain, encoded] : known) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
}

TEST(Base64, RefusesEverythingButTheOneEncodingOfSomeBytes) {
    // Zh== and Zm9= differ from the valid Zg== and Zm8= only in the bits that padding discards, so
    // a lenient decoder would take them.
    for (const std::string bad : {"Zg", "Zg=", "Zg=a", "Z===", "====", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm-v"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace calvane::xpc
