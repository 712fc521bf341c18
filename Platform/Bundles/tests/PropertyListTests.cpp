/*
 * Tests the property list parser directly and then through Bundle. One sample document serves
 * both: the first test reads its values back, and the last writes it into a bundle folder on disk.
 * The middle test feeds the parser documents that each break a rule and expects an empty result.
 */
#include <gtest/gtest.h>

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/PropertyList.hpp"
#include "Platform/Files/tests/TempTree.hpp"

using namespace calvane;

namespace {

// Covers the markup skipped around values (declaration, DOCTYPE, comment, final newline) and one
// value of each kind the parser converts, except data.
const char* infoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <!-- identity -->
    <key>CFBundleIdentifier</key>
    <string>com.example.Foo</string>
    <key>CFBundleName</key>
    <string>Foo &amp; Bar &#x263A;</string>
    <key>LSMinimumSystemVersion</key><string/>
    <key>Count</key><integer>-42</integer>
    <key>Scale</key><real>2.5</real>
    <key>LSUIElement</key><true/>
    <key>Built</key><date>2024-01-01T00:00:00Z</date>
    <key>Nested</key><array><dict><key>k</key><false/></dict><array/></array>
</dict>
</plist>
)";

}  // namespace

TEST(PropertyList, ReadsAnInfoPlist) {
    const auto root = plist::parse(infoPlist);
    ASSERT_TRUE(root);
    EXPECT_EQ(cf::stringValue(cf::value(root.get(), "CFBundleIdentifier")), "com.example.Foo");
    // Checks a named entity and a hexadecimal one: "&amp;" becomes '&' and "&#x263A;" becomes the
    // single character U+263A.
    EXPECT_EQ(cf::stringValue(cf::value(root.get(), "CFBundleName")), "Foo & Bar \u263A");
    // The key is present with an empty element, which must read as an empty string and not as a
    // missing value.
    EXPECT_EQ(cf::stringValue(cf::value(root.get(), "LSMinimumSystemVersion")), "");
    EXPECT_EQ(cf::int64Value(cf::value(root.get(), "Count")), -42);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(cf::doubleValue(cf::value(root.get(), "Scale")), 2.5);
    EXPECT_EQ(cf::boolValue(cf::value(root.get(), "LSUIElement")), true);
    // The date is still stored under its key, as an opaque value, so asking for its text gives
    // none.
    EXPECT_EQ(cf::stringValue(cf::value(root.get(), "Built")), std::nullopt) << "a date is not text";
    const auto nested = cf::arrayValue(cf::value(root.get(), "Nested"));
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 2u);
    EXPECT_EQ(cf::boolValue(cf::value((*nested)[0], "k")), false);
}

TEST(PropertyList, MalformedDocumentsGiveNothing) {
    std::string deep = "<plist>";
    // The 100 levels are properly closed, so only the depth limit of 64 can make this document
    // fail.
    for (int i = 0; i < 100; ++i) deep += "<array>";
    for (int i = 0; i < 100; ++i) deep += "</array>";
    deep += "</plist>";
    // Apart from the first two, which hold no XML at all, the cases are near misses, so each one
    // reaches a different check. The 20-digit integer, for instance, is well formed but does not
    // fit in 64 bits.
    const std::string cases[] = {
        "",
        "bplist00\x01\x02",
        "<plist><dict><key>a</key><string>x</string>",                // unclosed
        "<plist><dict><key>a</key><string>x</strin></dict></plist>",  // wrong end tag
        "<plist><dict><key>a</key></dict></plist>",                   // key without value
        "<plist><dict><string>x</string></dict></plist>",             // value without key
        "<plist><integer>12abc</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><real>1.5x</real></plist>",
        "<plist><string>a &bogus; b</string></plist>",
        "<plist><string>&#0;</string></plist>",
        "<plist><string>x</string></plist>trailing",
        "<plist><unknown/></plist>",
        "<plist><string>x</string><string>y</string></plist>",
        "<!-- never closed <plist><true/></plist>",
        deep,
    };
    for (const auto& c : cases) EXPECT_FALSE(plist::parse(c)) << c;
    // A minimal valid document must still pass, which shows that the refusals above come from the
    // faults in the cases.
    EXPECT_TRUE(plist::parse("<plist version=\"1.0\"><true/></plist>"));
}

TEST(Bundle, IdentifierAndValuesFromInfoPlist) {
    fixtures::TempTree tree;
    tree.write("Foo.app/Contents/Info.plist", infoPlist);
    tree.write("Broken.app/Contents/Info.plist", "<plist><dict>");
    tree.write("file", "");
    // Opened with a trailing slash, which the reported bundle path must not keep.
    const auto foo = Bundle::open(tree.path("Foo.app/"));
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->bundlePath(), tree.path("Foo.app"));
    EXPECT_EQ(foo->bundleIdentifier(), "com.example.Foo");
    // Count is an integer in the sample, and a number is not turned into text.
    EXPECT_EQ(foo->infoString("Count"), std::nullopt);
    const auto broken = Bundle::open(tree.path("Broken.app"));
    ASSERT_TRUE(broken) << "a folder is a bundle even with an unreadable Info.plist";
    EXPECT_EQ(broken->bundleIdentifier(), std::nullopt);
    // A missing path and a plain file are both refused: a bundle has to be an existing folder.
    EXPECT_FALSE(Bundle::open(tree.path("Missing.app")));
    EXPECT_FALSE(Bundle::open(tree.path("file")));
}
