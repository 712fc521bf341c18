/*
 * Paints small panel-like pictures with QPainter, hands them to recognizeText or
 * prepareForRecognition, and checks the words, verdicts or pixels that come back. Every test makes
 * sure the GUI application exists before it paints, either directly or through the fixture,
 * because Qt cannot draw text without one. The boolean passed to recognizeText says whether the
 * panel scrolls, and true is enough to make a reading not count.
 */
#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>

#include "Calvane/Controls/testing/GuiTesting.hpp"

namespace calvane {
namespace {

// A small panel-like image at twice its point size: a bold header, a line of full-contrast
// text and one at about a quarter of the contrast, as tertiary labels are drawn.
QImage fixture(QColor background, QColor text) {
    test::guiApplication();
    QImage image(560, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(24, 50, QStringLiteral("Calvane"));
    font.setBold(false);
    font.setPixelSize(26);
    painter.setFont(font);
    painter.drawText(24, 105, QStringLiteral("Xcode is spinning up your fans"));
    QColor faint = text;
    // Black at this alpha over a background of 236 blends to about 175, so the text differs from
    // the page by 61 levels instead of 236.
    faint.setAlphaF(0.26);
    painter.setPen(faint);
    painter.drawText(24, 160, QStringLiteral("Open Activity Monitor"));
    return image;
}

TEST(TextRecognizer, ReadsFaintTextOnLightAndDark) {
    for (const auto& [background, text] : {std::pair{QColor(236, 236, 236), QColor(0, 0, 0)},
                                           std::pair{QColor(30, 30, 30), QColor(255, 255, 255)}}) {
        const auto read = recognizeText(fixture(background, text), false);
        ASSERT_TRUE(read.counts()) << read.text;
        EXPECT_TRUE(containsPhrase(read, "xcode is spinning up your fans")) << read.text;
        EXPECT_TRUE(containsPhrase(read, "open activity monitor")) << read.text;
        // The word is nowhere in the fixture, so this shows that lacksPhrase can be true once a
        // reading counts.
        EXPECT_TRUE(lacksPhrase(read, "quit")) << read.text;
    }
}

// Titles on filled controls, as the panel's buttons and badges draw them: a darker fill than
// the page must not swallow the text on it.
TEST(TextRecognizer, ReadsTitlesOnFilledControls) {
    test::guiApplication();
    QImage image(640, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(214, 214, 214));
    painter.drawRoundedRect(QRectF(24, 100, 300, 48), 10, 10);
    painter.drawRoundedRect(QRectF(360, 100, 220, 48), 24, 24);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(24, 60, QStringLiteral("Calvane"));
    font.setBold(false);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRectF(24, 100, 300, 48), Qt::AlignCenter, QStringLiteral("Open Activity Monitor"));
    painter.drawText(QRectF(360, 100, 220, 48), Qt::AlignCenter, QStringLiteral("Command line"));
    // The painter lives until the test returns, so painting is ended by hand before the image is
    // read.
    painter.end();
    const auto read = recognizeText(image, false);
    ASSERT_TRUE(read.counts()) << read.text;
    EXPECT_TRUE(containsPhrase(read, "open activity monitor")) << read.text;
    EXPECT_TRUE(containsPhrase(read, "command line")) << read.text;
    // The fill itself comes out as white as the page.
    const QImage prepared = prepareForRecognition(image);
    // Pixel (30, 104) of the source lies 6 right of and 4 below the first button's corner, inside
    // the rounding and left of its centred title, so it shows bare fill. The margin is added
    // because preparation shifts the picture by that much.
    EXPECT_EQ(qGray(prepared.pixel(recognitionMargin + 30, recognitionMargin + 104)), 255);
}

TEST(TextRecognizer, PreparedImageHasDarkTextOnWhite) {
    const QImage dark = prepareForRecognition(fixture(QColor(30, 30, 30), QColor(255, 255, 255)));
    ASSERT_EQ(dark.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(dark.size(), QSize(560, 200) + 2 * QSize(recognitionMargin, recognitionMargin));
    EXPECT_EQ(qGray(dark.pixel(2, 2)), 255);  // the margin
    EXPECT_EQ(qGray(dark.pixel(recognitionMargin + 2, recognitionMargin + 2)), 255);  // the background
    int darkest = 255;
    for (int y = 120; y < 170; ++y)  // the faint line
        for (int x = 24; x < 300; ++x)
            darkest = std::min(darkest, qGray(dark.pixel(x + recognitionMargin, y + recognitionMargin)));
    // White at alpha 0.26 over 30 blends to about 88. Inverting alone would leave this line near
    // 167, so a value under 40 needs the contrast raised as well.
    EXPECT_LT(darkest, 40);
}

TEST(TextRecognizer, AnImageWithoutTextDoesNotCount) {
    test::guiApplication();
    QImage blank(400, 300, QImage::Format_ARGB32_Premultiplied);
    blank.fill(QColor(236, 236, 236));
    QPainter painter(&blank);
    painter.fillRect(40, 40, 200, 80, QColor(200, 200, 200));
    painter.end();
    const auto read = recognizeText(blank, false);
    EXPECT_FALSE(read.counts());
    // The phrase is absent, yet lacksPhrase is false: a picture that gave no text proves nothing
    // about what is missing.
    EXPECT_FALSE(lacksPhrase(read, "fans are off"));
    EXPECT_FALSE(recognizeText(QImage(), false).counts());
}

TEST(TextRecognizer, APanelThatScrollsDoesNotCount) {
    const auto read = recognizeText(fixture(Qt::white, Qt::black), true);
    EXPECT_EQ(read.problem, ReadProblem::panelScrolls);
    // The words are still recognised and can be searched; only the verdict changes.
    EXPECT_TRUE(containsPhrase(read, "calvane"));
}

}  // namespace
}  // namespace calvane
