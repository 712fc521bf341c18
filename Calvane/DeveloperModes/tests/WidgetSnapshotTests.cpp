/*
 * Checks that a widget is saved as a PNG at two pixels per point and that the result carries the
 * right message. Each test hands writeWidgetSnapshot a widget and a path in a temporary folder,
 * then looks at the written flag, the line to print and what is on disk.
 */
#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <QImageReader>
#include <QLabel>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane {
namespace {

TEST(WidgetSnapshot, WritesAPNGAtTwiceThePointSize) {
    test::guiApplication();
    test::TemporaryFolder folder;
    QLabel label(QStringLiteral("Calvane"));
    label.setAutoFillBackground(true);
    label.setStyleSheet(QStringLiteral("background: #202020; color: white"));
    label.resize(384, 61);
    const auto path = (folder.path() / "panel.png").string();
    // Puts other content at the path first, so a valid PNG there afterwards must come from the
    // snapshot.
    std::ofstream(path) << "an older file that is replaced";

    const auto result = writeWidgetSnapshot(label, path);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.line, "Wrote " + path + " (384\u00D761 pt)");
    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    // 384 x 61 points become 768 x 122 pixels, while the printed line gives points.
    EXPECT_EQ(image.size(), QSize(768, 122));
    // A pixel near the corner lies clear of the text and shows the plain background.
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(0x20, 0x20, 0x20));
}

TEST(WidgetSnapshot, AWriteFailureGivesTheSystemsReason) {
    test::guiApplication();
    test::TemporaryFolder folder;
    QLabel label(QStringLiteral("Calvane"));
    label.resize(100, 40);
    const auto missing = (folder.path() / "missing" / "panel.png").string();
    // The missing parent folder is not created; the system's error text ends the line.
    EXPECT_EQ(writeWidgetSnapshot(label, missing).line,
              "Could not write snapshot: " + missing + ": No such file or directory");
    EXPECT_FALSE(writeWidgetSnapshot(label, missing).written);
    // A folder is no regular file: refused by name.
    EXPECT_EQ(writeWidgetSnapshot(label, folder.path().string()).line,
              "Could not write snapshot: " + folder.path().string() + ": not a regular file");
}

TEST(WidgetSnapshot, AnEmptyWidgetWritesNothingAndSaysNothing) {
    test::guiApplication();
    test::TemporaryFolder folder;
    QWidget empty;
    empty.resize(0, 0);
    const auto path = (folder.path() / "panel.png").string();
    const auto result = writeWidgetSnapshot(empty, path);
    EXPECT_FALSE(result.written);
    // An empty widget differs from a write failure: there is no message, and the stat below finds
    // no file.
    EXPECT_EQ(result.line, "");
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

}  // namespace
}  // namespace calvane
