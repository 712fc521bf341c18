/*
 * Checks the framing of the byte stream: a four-byte big-endian length, then the payload. The
 * encoder must refuse what is too long, and the reader must give back whole frames however the
 * stream is cut, keeping the start of an unfinished one between feeds.
 */
#include <gtest/gtest.h>

#include "Platform/XPC/Frame.hpp"

namespace calvane::xpc {
namespace {

// For 70000, which is 0x11170, this gives the bytes 00 01 11 70.
std::string header(uint32_t n) {
    return {char(n >> 24), char((n >> 16) & 0xff), char((n >> 8) & 0xff), char(n & 0xff)};
}

TEST(Frame, EncodesTheLengthBigEndianAndRefusesMoreThanTheLimit) {
    EXPECT_EQ(encodeFrame(""), header(0));
    EXPECT_EQ(encodeFrame("abc"), header(3) + "abc");
    EXPECT_TRUE(encodeFrame(std::string(maximumFramePayload, 'x')));
    EXPECT_FALSE(encodeFrame(std::string(maximumFramePayload + 1, 'x')));
}

TEST(Frame, ReaderCutsFramesAcrossAnySplitOfTheStream) {
    const std::string stream = *encodeFrame("one") + *encodeFrame("") + *encodeFrame(std::string(70000, 'z'));
    // Steps of 1 and 3 cut inside the four-byte header, 5 ends just inside the first payload, and
    // the last feeds all the frames at once.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(5), stream.size()}) {
        FrameReader reader;
        std::vector<std::string> frames;
        for (std::size_t i = 0; i < stream.size(); i += step)
            ASSERT_EQ(reader.feed(std::string_view(stream).substr(i, step), frames), FrameReader::Status::ok);
        ASSERT_EQ(frames.size(), 3u) << step;
        EXPECT_EQ(frames[0], "one");
        EXPECT_EQ(frames[1], "");
        EXPECT_EQ(frames[2].size(), 70000u);
        EXPECT_FALSE(reader.hasPartialFrame());
    }
}

TEST(Frame, ReaderRefusesAnAnnouncedLengthOverTheLimitWithoutKeepingItsBytes) {
    struct Case {
        uint32_t length;
        bool refused;
    };
    for (const Case c : {Case{uint32_t(maximumFramePayload), false}, Case{uint32_t(maximumFramePayload + 1), true},
                         Case{0xffffffffu, true}}) {
        FrameReader reader;
        std::vector<std::string> frames;
        const auto status = reader.feed(*encodeFrame("before") + header(c.length) + "abc", frames);
        EXPECT_EQ(status == FrameReader::Status::tooLarge, c.refused) << c.length;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], "before");
        if (c.refused) {
            // The refusal is final: once the length is over the limit, the reader can no longer
            // tell where a next frame would begin.
            EXPECT_EQ(reader.feed("more", frames), FrameReader::Status::tooLarge);
            EXPECT_FALSE(reader.hasPartialFrame());
        } else {
            EXPECT_TRUE(reader.hasPartialFrame());
        }
    }
}

}  // namespace
}  // namespace calvane::xpc
