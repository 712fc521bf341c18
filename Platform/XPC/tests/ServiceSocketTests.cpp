/*
 * Tests a service on a real Unix socket, activated as its launcher would do it. Raw clients write
 * frames byte by byte to check what the service answers, refuses or cuts off, while forked
 * children and copies of this program act as peers with another user, a tracer or a changed file.
 * The fixture's recorder shows which calls got through to the exported object. Limits, the refusal
 * log's clock and the hashing budget's clock are shared by the whole process, so each test that
 * changes them has to put them back. The last tests cover the calling side and the activation
 * check without the fixture.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/Testing/ChildProcess.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "Platform/XPC/Base64.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/XPC/HashBudget.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/RefusalLog.hpp"
#include "Platform/XPC/Socket.hpp"
#include "Platform/XPC/tests/XPCTestSupport.hpp"

namespace calvane::xpc::test {
namespace {

constexpr const char* connectVariable = "CALVANE_XPC_TEST_CONNECT";

// In a copy started as a peer: connects to the service socket the variable names, prints the
// first frame it is sent (its greeting or its refusal) and leaves.
const bool connecting = [] {
    // This runs while static variables are initialised, before main, so a copy started as a peer
    // never gets to the tests. Without the variable the program goes on as the test runner.
    const char* socketPath = std::getenv(connectVariable);
    if (!socketPath) return false;
    RawClient client(socketPath);
    std::printf("%s\n", client.next(20).value_or("nothing").c_str());
    // _exit does not flush the standard streams, so the printed line would be lost without this
    // when the output is a pipe.
    std::fflush(stdout);
    ::_exit(0);
}();

std::string header(uint32_t n) { return {char(n >> 24), char((n >> 16) & 0xff), char((n >> 8) & 0xff), char(n & 0xff)}; }

// A listening socket at <folder>/services/<name>, as the launcher makes it.
Fd listeningSocket(const std::string& path) { return sockets::listenUnixSocket(path, {std::nullopt, 16}).socket; }

// These variables follow systemd's socket activation: the process they are meant for, the number
// of descriptors passed, and their names separated by colons. The defaults describe one socket for
// this process; the activation test at the end varies each of them.
void setActivation(const std::string& name, pid_t pid = ::getpid(), const char* count = "1") {
    ::setenv("LISTEN_PID", std::to_string(pid).c_str(), 1);
    ::setenv("LISTEN_FDS", count, 1);
    ::setenv("LISTEN_FDNAMES", name.c_str(), 1);
}

class ServiceSocket : public ::testing::Test {
protected:
    // Must stay declared before launcherDir, whose initialiser reads the folder's path.
    calvane::test::TemporaryFolder folder;
    const std::string name = "app.calvane.tests.Service";
    std::string path;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(recorder);
    std::shared_ptr<Listener> listener;
    // Tests assign to limits() freely and leave it to this member to undo the change, as the
    // limits are shared by the whole process.
    const ScopedLimits restored;
    const calvane::test::ScopedEnvironment launcherDir{"CALVANE_LAUNCHER_DIR", folder.path()};

    // The order matters: the services folder must exist before the socket is bound in it, and the
    // activation variables must be set before the listener is made from the socket. release()
    // gives up the descriptor, so that the local Fd does not close it at the end of this method.
    // The delegate is in place before any connection is taken.
    void SetUp() override {
        std::filesystem::create_directory(folder.path() / "services");
        path = (folder.path() / "services" / name).string();
        Fd listening = listeningSocket(path);
        ASSERT_TRUE(listening);
        setActivation(name);
        listener = detail::activatedListener(listening.release(), name);
        listener->setDelegate(delegate);
        listener->resume();
    }
    // The listener goes first, so that no new connection is accepted while the existing ones are
    // being ended.
    void TearDown() override {
        listener->invalidate();
        for (auto& connection : delegate->connections()) connection->invalidate();
    }

    // A raw client past the service's greeting.
    std::unique_ptr<RawClient> greeted() {
        auto client = std::make_unique<RawClient>(path);
        EXPECT_TRUE(client->connected());
        // The greeting is taken off the stream here, so the next frame a test reads is the answer
        // to its own. It also shows that the connection was admitted, which tests of the caps rely
        // on.
        EXPECT_EQ(client->next(), R"({"hello":1})");
        return client;
    }

    // The calls the service's exported object received, without the closing events.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        // Closes of earlier clients are recorded at moments a test does not control, so they would
        // make an exact comparison of the calls unreliable.
        for (auto& event : recorder->seen())
            if (event != "closed") out.push_back(event);
        return out;
    }
};

TEST_F(ServiceSocket, FramesAreServedOrRefusedByTheirForm) {
    // An apply call whose frame is exactly at the limit: its document is far over the wire's
    // 65,535 bytes, so it reaches the service, which is the one to refuse it.
    const std::string prefix = R"({"id":9,"selector":"apply:withReply:","data":")";
    // Base64 turns 3 bytes into 4 characters, and 2 characters are kept for the closing quote and
    // brace. Dividing first rounds down to whole groups, so there is no padding. If 103 characters
    // were free, 25 groups or 75 bytes would fill 100 of them, and the line below would put 3
    // spaces before the brace, which JSON allows.
    const std::size_t dataLength = (maximumFramePayload - prefix.size() - 2) / 4 * 3;
    std::string atLimit = prefix + base64Encode(FanControlWire::Bytes(dataLength, 'a')) + "\"";
    atLimit += std::string(maximumFramePayload - atLimit.size() - 1, ' ') + "}";
    ASSERT_EQ(atLimit.size(), maximumFramePayload);

    // What a client sees: an error frame and then the end, an error for its call on a connection
    // that goes on, a normal answer, or the end without a word.
    enum Expect { refusedAndClosed, answeredWithError, answered, closed };
    struct Case {
        const char* name;
        std::string stream;
        Expect expect;
        std::vector<std::string> calls;
    };
    // The two session cases sit on either side of the 64-bit range: 18446744073709551615 is 2^64 -
    // 1 and must arrive digit for digit, while one more must be an error and not wrap round to 0.
    // The two oversized headers are followed by only two bytes, so the service has to act on the
    // announced length alone.
    const std::vector<Case> cases = {
        {"empty", *encodeFrame(""), refusedAndClosed, {}},
        {"not JSON", *encodeFrame("status please"), refusedAndClosed, {}},
        {"no id", *encodeFrame(R"({"selector":"statusWithReply:"})"), refusedAndClosed, {}},
        // A method the interface lacks ends the connection unanswered, as a real peer does.
        {"unknown selector", *encodeFrame(R"({"id":7,"selector":"launch:withReply:"})"), closed, {}},
        {"no selector", *encodeFrame(R"({"id":7,"data":"e30="})"), closed, {}},
        {"apply without data", *encodeFrame(R"({"id":7,"selector":"apply:withReply:"})"), answeredWithError, {}},
        {"session past 64 bits", *encodeFrame(R"({"id":7,"selector":"heartbeat:withReply:","session":18446744073709551616})"),
         answeredWithError, {}},
        {"exact 64-bit session", *encodeFrame(R"({"id":7,"selector":"heartbeat:withReply:","session":18446744073709551615})"),
         answered, {"heartbeat:18446744073709551615"}},
        {"at the limit", *encodeFrame(atLimit), answered, {"apply:" + std::to_string(dataLength)}},
        {"limit + 1", header(uint32_t(maximumFramePayload + 1)) + "{}", closed, {}},
        {"2^32 - 1", header(0xffffffffu) + "{}", closed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one recorder, so each looks only at the calls added after this count.
        const std::size_t before = calls().size();
        auto client = greeted();
        ASSERT_TRUE(client->write(c.stream));
        if (c.expect == refusedAndClosed) {
            const auto answer = client->next();
            ASSERT_TRUE(answer);
            EXPECT_NE(answer->find(R"("error":{"domain":"NSCocoaErrorDomain","code":4099)"), std::string::npos) << *answer;
            // No call could be made out in such a frame, so the error carries no id and concerns
            // the whole connection.
            EXPECT_EQ(answer->find("\"id\""), std::string::npos);
        }
        if (c.expect == answeredWithError || c.expect == answered) {
            const auto answer = client->next();
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->starts_with(R"({"id":)")) << *answer;
            EXPECT_EQ(answer->find("\"error\"") != std::string::npos, c.expect == answeredWithError) << *answer;
            // The connection goes on.
            ASSERT_TRUE(client->sendFrame(R"({"id":8,"selector":"statusWithReply:"})"));
            EXPECT_EQ(client->next(), R"({"id":8,"data":")" + base64Encode(FanControlWire::Bytes{'s', 't', 'a', 't', 'u', 's'}) + "\"}");
            auto expected = c.calls;
            expected.push_back("status");
            const auto all = calls();
            // The case's own calls must come first and the status after them, which also shows
            // that a call answered with an error never reached the object.
            EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), expected);
        } else {
            if (c.expect == closed) {
                EXPECT_EQ(client->next(), std::nullopt);  // nothing answers it
            }
            EXPECT_TRUE(client->closedWithin(3));
            EXPECT_EQ(calls().size(), before);
        }
    }
}

TEST_F(ServiceSocket, FramesReadBeforeAHangUpComeBeforeTheClose) {
    auto client = greeted();
    ASSERT_TRUE(client->sendFrame(R"({"id":1,"selector":"apply:withReply:","data":"e30="})") &&
                client->sendFrame(R"({"id":2,"selector":"heartbeat:withReply:","session":5})"));
    // Hangs up without reading the replies. The close may reach the service together with both
    // frames, and the frames must still be served first.
    client.reset();
    ASSERT_TRUE(eventually([&] { return recorder->seen().size() >= 3; }));
    // e30= decodes to the two bytes of an empty JSON object, hence apply:2.
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"apply:2", "heartbeat:5", "closed"}));
}

TEST_F(ServiceSocket, AnUnfinishedFrameClosesTheConnectionAfterTheLimit) {
    limits().partialFrameSeconds = 0.3;
    // Opened before the others and left silent while both of them run into the limit, so it has
    // been idle for at least 0.6 s when it is used again.
    auto idle = greeted();
    // The first part stops inside the four-byte header; the second has a whole header announcing
    // 10 bytes, of which 5 come. Either must start the deadline.
    for (const std::string& part : {std::string("\0\0", 2), header(10) + "{\"id\""}) {
        auto client = greeted();
        // (From before the write: the deadline runs from the service's read of it.)
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->write(part));
        EXPECT_TRUE(client->closedWithin(3));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    // A connection that sends nothing is not cut.
    ASSERT_TRUE(idle->sendFrame(R"({"id":1,"selector":"statusWithReply:"})"));
    EXPECT_TRUE(idle->next());
    EXPECT_EQ(calls(), std::vector<std::string>{"status"});
}

// Writes `opening` (the start of a frame), then each of `pieces` (each finishing a frame and
// perhaps starting the next) 0.2 s after the write before it, reading each answer. Whether
// every frame was answered; none when this thread was held up so long (a loaded machine)
// that a write came a whole `limit` after the one before it, when a cut may be right: the
// service reads what has come before it checks the deadline, which runs from a read no
// earlier than the start of the write before.
std::optional<bool> answeredAtAPace(RawClient& client, const std::string& opening, const std::vector<std::string>& pieces,
                                    double limit) {
    using Clock = std::chrono::steady_clock;
    auto previous = Clock::now();
    if (!client.write(opening)) return false;
    for (const auto& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto begun = Clock::now();
        const bool written = client.write(piece);
        // Measured from the start of the write before to the end of this one, the longest gap the
        // service can have seen between them. With a limit of 0.5 s, the usual gap is a little
        // over 0.2 s. That is also why the start of this write, and not its end, is kept for the
        // next round.
        const bool heldUp = Clock::now() - previous >= std::chrono::duration<double>(limit);
        previous = begun;
        // Being held up matters only when something failed: a write that came late but was
        // answered counts as answered.
        if (!written || !client.next()) return heldUp ? std::nullopt : std::optional(false);
    }
    return true;
}

TEST_F(ServiceSocket, TheUnfinishedFrameDeadlineCountsOnlyAFrameThatStopsComing) {
    const double limit = limits().partialFrameSeconds = 0.5;
    const std::string status = *encodeFrame(R"({"id":1,"selector":"statusWithReply:"})");
    // Closed by this limit, long before the default one would.
    auto stalled = greeted();
    ASSERT_TRUE(stalled->write(status.substr(0, 3)));
    // A default-made Limits still has the usual deadline. Closing within 0.8 of it shows that the
    // shortened one was used, with as much time as possible for a slow machine.
    EXPECT_TRUE(stalled->closedWithin(Limits{}.partialFrameSeconds * 0.8));

    // A connection on which every frame was answered; a new one when this thread was held up.
    const auto answeredThroughout = [&](const std::string& opening, const std::vector<std::string>& pieces) {
        // Only a run that was held up is tried again. A frame left unanswered in good time returns
        // null at once, so that a real failure is not hidden by a later attempt.
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto client = greeted();
            if (const auto answered = answeredAtAPace(*client, opening, pieces, limit))
                return *answered ? std::move(client) : nullptr;
        }
        ADD_FAILURE() << "held up on every attempt";
        return std::unique_ptr<RawClient>();
    };

    // A frame once received in two pieces leaves nothing unfinished behind it.
    auto split = answeredThroughout(status.substr(0, 10), {status.substr(10)});
    ASSERT_TRUE(split);
    // Stays open for 1 s, twice the limit. A deadline left over from the first half of the frame
    // would have cut it by then.
    EXPECT_FALSE(split->closedWithin(2 * limit));
    ASSERT_TRUE(split->write(status));
    EXPECT_TRUE(split->next());

    // Frames that each end in the next write, for three times the limit: each write finishes
    // a frame, so the connection is never cut.
    std::vector<std::string> pieces(8, status.substr(10) + status.substr(0, 10));
    pieces.push_back(status.substr(10));
    auto chained = answeredThroughout(status.substr(0, 10), pieces);
    ASSERT_TRUE(chained);
    EXPECT_FALSE(chained->closedWithin(0.1));
}

TEST_F(ServiceSocket, OneUsersSlowAdmissionsNeverDelayAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user's connection needs root";
    // Admissions of this user (root) wait at a gate; those of another user pass.
    struct Gated : ListenerDelegate {
        std::shared_ptr<Delegate> inner;
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int inside = 0, mostInside = 0, calls = 0;
        bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
            if (connection->peer() && connection->peer()->uid == ::geteuid()) {
                std::unique_lock lock(mutex);
                ++calls;
                mostInside = std::max(mostInside, ++inside);
                changed.notify_all();
                changed.wait(lock, [&] { return open; });
                --inside;
            }
            return inner->shouldAcceptNewConnection(connection);
        }
    };
    auto gated = std::make_shared<Gated>();
    gated->inner = delegate;
    listener->setDelegate(gated);
    RawClient first(path), second(path);
    {
        // Goes on only when the first admission is known to be held at the gate; before that, a
        // quick greeting for the other user would prove nothing.
        std::unique_lock lock(gated->mutex);
        ASSERT_TRUE(gated->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gated->calls == 1; }));
    }
    // Another user connects and is greeted while this user's first admission still waits.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    // The other user needs to pass through the folder and to have write permission on the socket,
    // without which connect fails.
    std::filesystem::permissions(path, std::filesystem::perms(0777));
    calvane::test::Pipe result;
    ASSERT_TRUE(result);
    const pid_t child = ::fork();
    // Threads of the service are running when this process forks, and a lock one of them holds
    // would stay locked in the child. The child therefore keeps to plain system calls and leaves
    // with _exit, so that neither test code nor destructors run twice.
    if (child == 0) {
        char greeted = 'n';
        // The group is changed first, because after giving up root the process may no longer
        // change it.
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
            const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size());
            struct pollfd p {s, POLLIN, 0};
            char buffer[64];
            // The frame starts with its four-byte length, so the greeting's text is compared from
            // the fifth byte on. The poll gives up after 5 s, and the answer is then n.
            if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::poll(&p, 1, 5000) == 1 &&
                ::recv(s, buffer, sizeof buffer, 0) > 4 && std::memcmp(buffer + 4, "{\"hello\"", 8) == 0)
                greeted = 'y';
        }
        [[maybe_unused]] const ssize_t n = ::write(result.writing.get(), &greeted, 1);
        ::_exit(0);
    }
    // With the parent's copy of the writing end closed, the read below ends if the child dies
    // without writing; otherwise it would wait forever.
    result.writing.reset();
    char greeted = 0;
    EXPECT_EQ(::read(result.reading.get(), &greeted, 1), 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(greeted, 'y');
    {
        std::lock_guard lock(gated->mutex);
        EXPECT_EQ(gated->calls, 1);  // this user's second connection waits its turn
        gated->open = true;
        gated->changed.notify_all();
    }
    EXPECT_EQ(first.next(), R"({"hello":1})");
    EXPECT_EQ(second.next(), R"({"hello":1})");
    std::lock_guard lock(gated->mutex);
    // Both connections are greeted by now, so both admissions have run, and a highest count of 1
    // means one after the other.
    EXPECT_EQ(gated->mostInside, 1);
}

TEST_F(ServiceSocket, RepeatedRefusalsOfOneUserAreCountedOnceAMinute) {
    // Atomic because the service's threads may read the clock while the test moves it on.
    std::atomic<double> now{1000};
    refusalLog().setClock([&] { return now.load(); });
    // This program is signed under another identifier, so every connection fails the check and is
    // refused.
    listener->setDelegate(std::make_shared<Delegate>(recorder, "identifier \"app.calvane.tests.Other\""));
    LogCapture capture;
    const auto refusalLines = [&] {
        std::vector<std::string> lines;
        for (const auto& entry : capture.entries())
            if (entry.message.starts_with("Refused")) lines.push_back(entry.message);
        return lines;
    };
    constexpr int attempts = 40;
    for (int i = 0; i < attempts; ++i) {
        RawClient client(path);
        EXPECT_TRUE(client.closedWithin(3));
    }
    // A client may see its connection closed before the refusal is recorded, so the log is read
    // only after all 40 have been noted.
    ASSERT_TRUE(eventually([&] {
        const auto seen = recorder->seen();
        return std::count(seen.begin(), seen.end(), "refused") == attempts;
    }));
    auto lines = refusalLines();
    // The first refusal has its own line and the other 39 are only counted so far.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Refused a connection from process " + std::to_string(::getpid()) + ": ")) << lines[0];
    // Once the minute is over, one line counts the rest; the next refusal is logged afresh.
    now = now + 59;
    refusalLog().flush();
    EXPECT_EQ(refusalLines().size(), 1u);
    now = now + 2;
    refusalLog().flush();
    lines = refusalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Refused " + std::to_string(attempts - 1) + " more connections of user " + std::to_string(::geteuid()) +
                            " in the last minute");
    RawClient again(path);
    EXPECT_TRUE(again.closedWithin(3));
    EXPECT_TRUE(eventually([&] { return refusalLines().size() == 3; }));
    now = now + 61;
    refusalLog().flush();
    EXPECT_EQ(refusalLines().size(), 3u);  // nothing more to count
    // The clock set above refers to a local variable, so it must be replaced before this test
    // returns.
    refusalLog().setClock(RefusalLog::steadyClock);
}

TEST_F(ServiceSocket, ChecksOfAChangingProgramStopAtItsUsersHashingBudget) {
    const auto self = codesign::designatedRequirementOfSelf();
    if (!self) GTEST_SKIP() << "this test program is not signed";
    listener->setDelegate(std::make_shared<Delegate>(recorder, *self));
    std::atomic<double> now{0};
    // The clock stands still, so the budget fills only when the test moves it, however long the
    // checks take.
    hashBudget().setClock([&] { return now.load(); });
    // The genuine client (this program, whose verdict is known from here on) was admitted
    // before the attack.
    greeted();
    auto& verifier = codesign::Verifier::trusted();
    // A signed copy of this program whose change time moves before each connection, so no
    // verdict is ever reused; the budget holds two checks of it and fills with one a second.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const auto copy = folder.path() / "changing";
    std::filesystem::copy_file("/proc/self/exe", copy);
    const auto size = std::filesystem::file_size(copy);
    // The budget holds 2.5 times the file: two checks leave half a size, and the third is refused.
    // One second adds one size, which makes 1.5, enough for exactly one more check.
    limits().hashedBytesPerUser = 2 * size + size / 2;
    limits().hashedBytesPerSecond = double(size);
    const auto connectFromCopy = [&](std::optional<uid_t> user = std::nullopt) {
        struct stat before {};
        ::stat(copy.c_str(), &before);
        struct stat after = before;
        // A file's change time moves in coarse steps, so a single chmod may leave it as it was.
        // This repeats the call until the time differs, since an unchanged file could be admitted
        // on its earlier verdict without being hashed.
        for (int attempt = 0; attempt < 100000 && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec &&
                              before.st_ctim.tv_sec == after.st_ctim.tv_sec;
             ++attempt) {
            ::chmod(copy.c_str(), 0755);
            ::stat(copy.c_str(), &after);
        }
        calvane::test::ChildProcess peer({copy.string()}, {user, {std::string(connectVariable) + "=" + path}});
        return peer.readLine(std::chrono::seconds(20));
    };
    const std::string hello = R"({"hello":1})";
    const std::size_t hashedBefore = verifier.hashedFiles();
    EXPECT_EQ(connectFromCopy(), hello);
    EXPECT_EQ(connectFromCopy(), hello);
    const std::string refused = connectFromCopy();
    EXPECT_NE(refused.find(R"("code":4099)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("checks no more programs of this user"), std::string::npos) << refused;
    // Three connections but two more hashes: the refused one was turned away before its program
    // was read.
    EXPECT_EQ(verifier.hashedFiles(), hashedBefore + 2);
    // The genuine client costs nothing, and is admitted as before.
    greeted();
    // A second later the budget holds one more check.
    now = now + 1;
    EXPECT_EQ(connectFromCopy(), hello);
    EXPECT_NE(connectFromCopy(), hello);
    EXPECT_EQ(verifier.hashedFiles(), hashedBefore + 3);
    if (::geteuid() == 0) {
        // Another user's checks spend its own budget.
        std::filesystem::permissions(path, std::filesystem::perms(0777));
        // The first user's budget is used up by now, so this greeting can come only from a budget
        // of the other user's own.
        EXPECT_EQ(connectFromCopy(65534), hello);
        EXPECT_EQ(verifier.hashedFiles(), hashedBefore + 4);
    }
    // As with the log's clock, the lambda refers to a local variable and must not outlive the
    // test.
    hashBudget().setClock(RefusalLog::steadyClock);
}

TEST_F(ServiceSocket, ConnectionsPastTheCapAreTurnedAwayAtAccept) {
    limits().connectionsPerListener = 2;
    auto first = greeted();
    auto second = greeted();
    RawClient third(path);
    const auto answer = third.next();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"error\""), std::string::npos) << *answer;
    EXPECT_TRUE(third.closedWithin(3));
    first.reset();
    // Waits until the service has noticed the hang-up. A fourth connection made sooner could still
    // find both places taken.
    ASSERT_TRUE(eventually([&] { return recorder->seen().size() == 1; }));  // its close
    auto fourth = greeted();
}

TEST_F(ServiceSocket, CallsInFlightPastTheCapAreAnsweredWithAnError) {
    limits().callsInFlight = 3;
    recorder->holdReplies = true;
    auto client = greeted();
    for (int id = 1; id <= 4; ++id)
        ASSERT_TRUE(client->sendFrame(R"({"id":)" + std::to_string(id) + R"(,"selector":"statusWithReply:"})"));
    const auto refused = client->next();
    ASSERT_TRUE(refused);
    // The fourth call was sent last but is answered first, because the three before it are held by
    // the recorder. Its id shows that the error belongs to this call and not to the connection.
    EXPECT_TRUE(refused->starts_with(R"({"id":4,"error":)")) << *refused;
    // The refused call never reached the object.
    EXPECT_EQ(calls().size(), 3u);
    recorder->releaseAll();
    for (int id = 1; id <= 3; ++id) {
        const auto reply = client->next();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with(R"({"id":)" + std::to_string(id) + ",\"data\"")) << *reply;
    }
}

TEST_F(ServiceSocket, EachReplyGivesItsCallsSlotBack) {
    // Twice the cap of calls, one after another: were a replied call still counted, the ones
    // past the cap would be refused (the app's heartbeats after about two minutes).
    auto client = greeted();
    const std::size_t total = limits().callsInFlight * 2 + 1;
    for (std::size_t id = 1; id <= total; ++id) {
        ASSERT_TRUE(client->sendFrame(R"({"id":)" + std::to_string(id) + R"(,"selector":"statusWithReply:"})"));
        // Reading each reply before the next call keeps only one call in flight, so any refusal
        // would come from calls that were answered but still counted.
        const auto reply = client->next();
        ASSERT_TRUE(reply) << id;
        ASSERT_TRUE(reply->starts_with(R"({"id":)" + std::to_string(id) + ",\"data\"")) << *reply;
    }
    EXPECT_EQ(calls().size(), total);
}

TEST_F(ServiceSocket, APeerTracedAfterItsAdmissionIsCutBeforeItsNextMessage) {
    const auto self = codesign::designatedRequirementOfSelf();
    if (!self) GTEST_SKIP() << "this test program is not signed";
    auto checking = std::make_shared<Delegate>(recorder, *self);
    listener->setDelegate(checking);
    const std::string status = *encodeFrame(R"({"id":1,"selector":"statusWithReply:"})");
    // The untraced run is the control: the same child must be answered there, so that being cut in
    // the second run can be put down to the tracing alone.
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        // A child of this (signed) program connects and is greeted, waits while this process
        // may attach to it, then asks for the status: 'r' when answered, 'c' when closed.
        calvane::test::Pipe toParent, toChild;
        ASSERT_TRUE(toParent && toChild);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const pid_t child = ::fork();
        if (child == 0) {
            char outcome = 'n', buffer[4096];
            const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::recv(s, buffer, sizeof buffer, 0) > 4) {
                [[maybe_unused]] ssize_t n = ::write(toParent.writing.get(), "h", 1);
                // Blocks until the parent writes its byte, which it does only after attaching. The
                // request is therefore sent by a process that is already traced, on a connection
                // admitted before that.
                n = ::read(toChild.reading.get(), buffer, 1);
                n = ::send(s, status.data(), status.size(), MSG_NOSIGNAL);
                n = ::recv(s, buffer, sizeof buffer, 0);
                outcome = n > 0 && std::string_view(buffer, std::size_t(n)).find("\"data\"") != std::string_view::npos ? 'r' : 'c';
            }
            [[maybe_unused]] const ssize_t n = ::write(toParent.writing.get(), &outcome, 1);
            ::_exit(0);
        }
        toParent.writing.reset();
        toChild.reading.reset();
        char greeted = 0, outcome = 0;
        EXPECT_EQ(::read(toParent.reading.get(), &greeted, 1), 1);
        EXPECT_EQ(greeted, 'h');
        if (traced) {
            // PTRACE_SEIZE attaches without stopping the child, so it can go on to send its
            // request; PTRACE_ATTACH would stop it first.
            EXPECT_EQ(::ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0) << std::strerror(errno);
        }
        EXPECT_EQ(::write(toChild.writing.get(), "g", 1), 1);
        EXPECT_EQ(::read(toParent.reading.get(), &outcome, 1), 1);
        EXPECT_EQ(outcome, traced ? 'c' : 'r');
        toParent.reading.reset();
        toChild.writing.reset();
        int waited;
        ::waitpid(child, &waited, 0);
    }
}

TEST_F(ServiceSocket, APeerThatNeverReadsStallsNobody) {
    limits().pendingOutput = 256 * 1024;
    recorder->replySize = 16 * 1024;
    auto hog = greeted();
    std::string calls;
    // 200 replies of 16 KiB come to 3,200 KiB even before base64 makes them a third longer, far
    // over the 256 KiB that may wait. All calls go out in one write, and none of the replies is
    // read.
    for (int id = 1; id <= 200; ++id) calls += *encodeFrame(R"({"id":)" + std::to_string(id) + R"(,"selector":"statusWithReply:"})");
    ASSERT_TRUE(hog->write(calls));
    // The hog's connection is closed once too much waits for it; others are served meanwhile.
    auto other = Connection::toMachService(name, false);
    other->resume();
    EXPECT_FALSE(statusCallError(*other));
    // Exactly one close, the hog's, since the other connection is still open and is used again
    // below.
    EXPECT_TRUE(eventually([&] {
        const auto seen = recorder->seen();
        return std::count(seen.begin(), seen.end(), "closed") == 1;
    }));
    EXPECT_FALSE(statusCallError(*other));
    other->invalidate();
}

TEST_F(ServiceSocket, AServiceThatGoesAwayInterruptsThenTheCallerInvalidates) {
    auto client = Connection::toMachService(name, ::geteuid() == 0);
    ASSERT_TRUE(client->setCodeSigningRequirement(*codesign::designatedRequirementOfSelf()));
    std::atomic<int> interruptions{0}, invalidations{0};
    client->setInterruptionHandler([&] { ++interruptions; });
    client->setInvalidationHandler([&] { ++invalidations; });
    client->resume();
    EXPECT_FALSE(statusCallError(*client));
    ASSERT_TRUE(client->peer());
    EXPECT_EQ(client->peer()->pid, ::getpid());

    // Ending the service's side looks to the client as if the service had gone away. That
    // interrupts the connection but leaves it usable, unlike an invalidation by the client itself.
    for (auto& connection : delegate->connections()) connection->invalidate();
    ASSERT_TRUE(eventually([&] { return interruptions == 1; }));
    // The next call connects again.
    EXPECT_FALSE(statusCallError(*client));
    // The first connection and the one the last call made: connecting again happened on demand and
    // only once.
    EXPECT_EQ(delegate->connections().size(), 2u);
    client->invalidate();
    ASSERT_TRUE(eventually([&] { return invalidations == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The client's own invalidation must not add a second interruption.
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(invalidations, 1);
}

TEST_F(ServiceSocket, AServiceThatCannotBeReachedGives4099AndInvalidates) {
    // The second name, joined to the services folder, would lead back to this fixture's live
    // socket, so its failure shows that names with path parts are refused. The empty name would
    // stand for the folder itself.
    for (const std::string missing : {"app.calvane.tests.Missing", "../services/app.calvane.tests.Service", ""}) {
        auto client = Connection::toMachService(missing, false);
        std::atomic<int> invalidations{0};
        client->setInvalidationHandler([&] { ++invalidations; });
        client->resume();
        const auto error = statusCallError(*client);
        ASSERT_TRUE(error) << missing;
        EXPECT_EQ(error->code, connectionInvalid);
        EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
    }
    EXPECT_TRUE(calls().empty());
}

TEST(XPCCallingSide, TheCapOnBytesWaitingToBeSentGivesItsErrorWhenTheServiceNeverReads) {
    calvane::test::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "services");
    const calvane::test::ScopedEnvironment launcherDir("CALVANE_LAUNCHER_DIR", folder.path());
    const std::string name = "app.calvane.tests.Deaf";
    // No Listener is put on this socket. The test plays the service by hand, so that it can greet
    // and then stop reading.
    const Fd listening = listeningSocket((folder.path() / "services" / name).string());
    ASSERT_TRUE(listening);
    const ScopedLimits restored;
    limits().pendingOutput = 256 * 1024;

    auto connection = Connection::toMachService(name, false);
    connection->resume();
    // The errors outlive this test's frame: the connection's thread reports the rest.
    struct Errors {
        std::mutex mutex;
        std::vector<Error> seen;
    };
    auto errors = std::make_shared<Errors>();
    auto proxy = connection->remoteObjectProxy([errors](const Error& e) {
        std::lock_guard guard(errors->mutex);
        errors->seen.push_back(e);
    });
    proxy->statusWithReply([](auto) {});  // connects
    // The service greets, then never reads.
    pollfd caller{listening.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&caller, 1, 10000), 1);
    const Fd served(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(served);
    ASSERT_TRUE(sock::sendWithCredentials(served.get(), *encodeFrame(R"({"hello":1})"), -1));
    std::size_t sent = 0;
    const auto tooMuch = [&] {
        std::lock_guard guard(errors->mutex);
        // The description is compared too, because other failures of a connection share the same
        // code.
        return std::any_of(errors->seen.begin(), errors->seen.end(), [](const Error& e) {
            return e.code == connectionInvalid && e.description == "Too much is waiting to be sent.";
        });
    };
    // Each call is 64 KiB; the socket's own buffer takes some first.
    while (!tooMuch() && sent < 200) {
        proxy->apply(FanControlWire::Bytes(64 * 1024, 'x'), [](auto) {});
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(tooMuch()) << sent << " calls sent";
    EXPECT_LT(sent, 200u);
    connection->invalidate();
}

TEST(XPCActivation, OnlyTheSocketTheLauncherPassedForThisServiceIsServed) {
    calvane::test::TemporaryFolder folder;
    const std::string name = "app.calvane.tests.Activated";
    const Fd listening = listeningSocket((folder.path() / "s").string());
    // A real socket that was never told to listen, and below it a descriptor that is a directory:
    // neither can accept connections, though the variables would describe them correctly.
    const Fd unbound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Fd file(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char* what;
        int fd;
        pid_t pid;
        const char* count;
        std::string names;
        bool served;
    };
    // Apart from the two served cases, each row departs from the first in one respect, so a
    // refusal can be put down to that alone. Several rows share the listening socket, so it has to
    // stay open after a refusal.
    const std::vector<Case> cases = {
        {"all as passed", listening.get(), ::getpid(), "1", name, true},
        {"several names", listening.get(), ::getpid(), "2", name + ":other", true},
        {"another process's", listening.get(), ::getpid() + 1, "1", name, false},
        {"no descriptors", listening.get(), ::getpid(), "0", name, false},
        {"count not a number", listening.get(), ::getpid(), "one", name, false},
        {"another service", listening.get(), ::getpid(), "1", "app.calvane.tests.Other", false},
        {"a name it begins with", listening.get(), ::getpid(), "1", name + ".More", false},
        {"not listening", unbound.get(), ::getpid(), "1", name, false},
        {"not a socket", file.get(), ::getpid(), "1", name, false},
    };
    for (const auto& c : cases) {
        setActivation(c.names, c.pid, c.count);
        std::string problem;
        EXPECT_EQ(sock::activatedSocket(c.fd, name, problem) >= 0, c.served) << c.what << ": " << problem;
        // The problem text must agree with the result: filled in for every refusal and left empty
        // when the socket is taken.
        EXPECT_EQ(problem.empty(), c.served) << c.what;
    }
    ::unsetenv("LISTEN_PID");
    // The count and the name left by the last case would fit this socket, so only the missing
    // LISTEN_PID can be the reason for the refusal.
    std::string problem;
    EXPECT_LT(sock::activatedSocket(listening.get(), name, problem), 0);
}

}  // namespace
}  // namespace calvane::xpc::test
