// Quit and Force Quit on real processes: two running copies of a stub in a temporary bundle
// with an identifier of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Calvane/Controls/Theme.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/PanelSections/AppActions.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

// The stubs are spawned with this process's environment.
extern char** environ;

using namespace calvane;
using namespace std::chrono_literals;

namespace {

// Lays out the least an app bundle needs, an Info.plist with the identifier and an executable
// under Contents/MacOS, and returns the executable's path for spawning.
std::string makeBundle(const std::filesystem::path& folder, const std::string& identifier) {
    const auto bundle = folder / "Stub.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    // The temporary stream is destroyed at the end of the statement, so the plist is written out
    // and closed before a stub starts.
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
    std::filesystem::copy_file(CALVANE_STUB_COPY, bundle / "Contents" / "MacOS" / "Stub");
    return (bundle / "Contents" / "MacOS" / "Stub").string();
}

// A running stub, killed and reaped when the test ends. Ready once it says so on a pipe,
// after its signal set-up.
struct Stub {
    // Above zero while there is a child to reap; -1 if the spawn failed or the child has been
    // reaped.
    pid_t pid = -1;
    Stub(std::string program, bool ignoreTerm) {
        std::string flag = "ignore-term", notify = "notify-ready";
        // The arguments point into program, flag and notify, which therefore have to live until
        // the spawn. The null pointer pushed last ends the list.
        std::vector<char*> argv{program.data(), notify.data()};
        if (ignoreTerm) argv.push_back(flag.data());
        argv.push_back(nullptr);
        test::Pipe ready;
        if (!ready) return;
        // The child receives the pipe's writing end as descriptor 3.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ready.writing.get(), 3);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        // With the parent's writing end closed, a stub that dies before reporting ends the pipe
        // and wakes the poll at once, instead of leaving it to wait out its ten seconds.
        ready.writing.reset();
        pollfd p{ready.reading.get(), POLLIN, 0};
        char byte = 0;
        // Needs an actual byte: poll also returns 1 when the pipe is merely closed, and read then
        // gives 0.
        const bool said = pid > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready.reading.get(), &byte, 1) == 1;
        EXPECT_TRUE(said) << "the stub never said it was ready";
    }
    // Polls up to 400 times with 5 ms between, about two seconds, and reaps the child once it has
    // ended. Setting pid to -1 keeps the destructor from signalling a number the system may have
    // given to another process.
    bool endsSoon() {
        for (int i = 0; i < 400 && pid > 0; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
            else std::this_thread::sleep_for(5ms);
        }
        return pid < 0;
    }
    // With WNOHANG, waitpid returns 0 while the child is still running.
    bool running() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    ~Stub() {
        // SIGKILL cannot be ignored, so the blocking waitpid returns even for a stub started with
        // ignore-term.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The process id keeps test runs at the same time from quitting each other's stubs.
std::string identifier() { return "app.calvane.test.actions" + std::to_string(::getpid()); }

}  // namespace

TEST(AppActions, QuitAsksEveryCopy) {
    // Declared before the stubs, so it is destroyed after them and their program outlives them.
    test::TemporaryFolder folder;
    const std::string program = makeBundle(folder.path(), identifier());
    Stub a(program, false), b(program, false);
    EXPECT_EQ(quitApp(identifier()), 2);
    EXPECT_TRUE(a.endsSoon());
    EXPECT_TRUE(b.endsSoon());
    // Both copies have been reaped by now, so there is nothing left to ask.
    EXPECT_EQ(quitApp(identifier()), 0);
}

TEST(AppActions, ForceQuitOnlyWhenConfirmed) {
    test::guiApplication();
    test::TemporaryFolder folder;
    const std::string program = makeBundle(folder.path(), identifier());
    Stub a(program, true), b(program, true);
    QString asked;
    // Stands in for the alert: it records the two texts and answers no.
    setForceQuitConfirmation([&](const QString& message, const QString& informative) {
        asked = message + "|" + informative;
        return false;
    });
    // The name carries an ampersand and tags to check that it reaches the confirmation unaltered.
    confirmForceQuit(identifier(), "Stub & <b>Co</b>", nullptr);
    EXPECT_EQ(asked, "Force quit Stub & <b>Co</b>?|Unsaved changes in Stub & <b>Co</b> will be lost.");
    // Gives a signal sent by mistake time to take effect before the stubs are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());

    // Quit is ignored by these; a confirmed force quit ends both.
    quitApp(identifier());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(a.running());
    setForceQuitConfirmation([](const QString&, const QString&) { return true; });
    confirmForceQuit(identifier(), "Stub", nullptr);
    EXPECT_TRUE(a.endsSoon());
    EXPECT_TRUE(b.endsSoon());
    // Removes the yes answer, so that it does not carry over into later tests.
    setForceQuitConfirmation({});
}

// The message box on screen, if any.
static QMessageBox* shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMessageBox*>(window)) return qobject_cast<QMessageBox*>(window);
    return nullptr;
}

// The alert as shown, in both palettes: "Force Quit" first, destructive and drawn in the
// theme's red; "Cancel" answers no.
TEST(AppActions, ForceQuitAlertMarksItsButtonDestructive) {
    QApplication& app = test::guiApplication();
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette = original;
        if (dark) palette.setColor(QPalette::Window, QColor(30, 30, 30));
        QApplication::setPalette(palette);
        const QColor red = Theme{dark}.color(NamedColor::red);
        bool seen = false;
        // A std::function, so that it can schedule itself again by name. It captures locals by
        // reference, which stay alive because runForceQuitAlert does not return until the alert is
        // closed.
        std::function<void()> inspect = [&] {
            QMessageBox* alert = shownAlert();
            if (!alert) return QTimer::singleShot(10, inspect);  // not on screen yet
            seen = true;
            const auto buttons = alert->buttons();
            QPushButton* force = nullptr;
            QAbstractButton* cancel = nullptr;
            for (QAbstractButton* button : buttons) {
                if (button->text() == "Force Quit") force = qobject_cast<QPushButton*>(button);
                if (button->text() == "Cancel") cancel = button;
            }
            EXPECT_TRUE(force && cancel);
            if (force) {
                EXPECT_EQ(alert->buttonRole(force), QMessageBox::DestructiveRole);
                EXPECT_EQ(force->palette().color(QPalette::ButtonText), red);
                QImage image(force->size(), QImage::Format_ARGB32);
                image.fill(Qt::transparent);
                force->render(&image);
                int redPixels = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor pixel = image.pixelColor(x, y);
                        // Counts clearly red pixels: 220, 60, 50 counts, while white fails on
                        // green and blue, and the transparent background fails on red.
                        redPixels += pixel.red() > 200 && pixel.green() < 130 && pixel.blue() < 130 ? 1 : 0;
                    }
                EXPECT_GT(redPixels, 10) << "the title is not drawn in red";
            }
            // The alert has to be closed even when a button is missing, or runForceQuitAlert would
            // never return and the test would hang.
            if (cancel) cancel->click();
            else alert->reject();
        };
        // Queued beforehand, as the next call blocks; the timer fires inside the alert's own event
        // loop.
        QTimer::singleShot(0, inspect);
        EXPECT_FALSE(runForceQuitAlert("Mail", nullptr));
        EXPECT_TRUE(seen);
        app.processEvents();
    }
    QApplication::setPalette(original);
}

// The force-quit alert has the room of a standard alert: both sentences on one line each.
TEST(AppActions, ForceQuitAlertHasTheRoomOfAStandardAlert) {
    QApplication& app = test::guiApplication();
    bool seen = false;
    std::function<void()> inspect = [&] {
        QMessageBox* alert = shownAlert();
        if (!alert) return QTimer::singleShot(10, inspect);  // not on screen yet
        seen = true;
        EXPECT_GE(alert->width(), 380);
        int sentences = 0;
        for (const QLabel* label : alert->findChildren<QLabel*>()) {
            if (label->text() != "Force quit Mail?" && label->text() != "Unsaved changes in Mail will be lost.") continue;
            ++sentences;
            // One line stays under twice the font height: at 16 pixels a line, a wrapped sentence
            // needs 32 and fails.
            EXPECT_LT(label->height(), 2 * label->fontMetrics().height()) << label->text().toStdString() << " wraps";
        }
        // Without this count the height check would pass unnoticed if neither sentence were found.
        EXPECT_EQ(sentences, 2);
        alert->reject();
    };
    QTimer::singleShot(0, inspect);
    EXPECT_FALSE(runForceQuitAlert("Mail", nullptr));
    EXPECT_TRUE(seen);
    app.processEvents();
}
