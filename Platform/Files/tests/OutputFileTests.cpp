// The writer of developer modes' pictures and texts, on every kind of thing that can stand at
// the path, as root and as an unprivileged user (each write runs in a child process).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Files/OutputFile.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::files {
namespace {

namespace fs = std::filesystem;

// Serves as both user and group id. It goes to lchown, setgid and setuid as a plain number, so no
// account with that id has to exist.
constexpr uid_t nobody = 65534;
const std::string picture = "new picture";

// Follows links. A file that cannot be opened gives an empty string, which can't be mistaken for
// the picture.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Follows links too, so for a link this is the target's number. 0 stands for nothing there, and
// runTable then has no earlier inode to compare.
ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A folder the user may write ("open"), one only root may ("closed") and a sticky one anyone
// may ("sticky"), in a tree anyone may pass through.
class Tree {
public:
    // Whoever runs the test creates the tree, so only "open" is handed to the user; "closed" and
    // "sticky" stay with the creator. The modes are set by separate calls because the bits given
    // at creation pass through the umask.
    explicit Tree(uid_t user) : user_(user) {
        fs::permissions(root(), fs::perms(0755));
        fs::create_directory(path("open"));
        fs::create_directory(path("closed"));
        fs::create_directory(path("sticky"));
        fs::permissions(path("sticky"), fs::perms(01777));
        give("open");
    }
    fs::path root() const { return folder_.path(); }
    fs::path path(const std::string& relative) const { return root() / relative; }
    void file(const std::string& relative, const std::string& contents = "old") const {
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before the file changes hands.
        std::ofstream(path(relative)) << contents;
        give(relative);
    }
    void give(const std::string& relative) const {
        // lchown acts on a link itself, where chown would hand over its target.
        if (::lchown(path(relative).c_str(), user_, user_) != 0) ADD_FAILURE() << "chown " << relative;
    }
    // Root normally passes the missing write bits, so the refusal is met by the unprivileged
    // writer.
    void lock() const { fs::permissions(path("closed"), fs::perms(0555)); }

private:
    test::TemporaryFolder folder_;
    uid_t user_;
};

// The writer's answer, from a child process running as `user`: "" when written, else the reason.
std::string writeAs(uid_t user, const fs::path& path) {
    // Made before the fork so that both processes hold it; the child's answer has no other way
    // back.
    test::Pipe pipe;
    if (!pipe) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        pipe.reading.reset();
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups, so those go first. When the wanted user is already the current one, nothing is
        // dropped.
        if (user != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(2);
        const auto error = writeOutputFile(path, picture);
        const std::string answer = error ? (error->notRegularFile ? "refused: " : "failed: ") + error->reason : "";
        // Success sends no bytes, so the parent sees end of file and exit status 0. _exit skips
        // the exit handlers and buffered output that the child copied from the test process.
        if (::write(pipe.writing.get(), answer.data(), answer.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    // The read loop ends only when no process holds the writing end, so the parent must close its
    // own copy first or wait for ever.
    pipe.writing.reset();
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe.reading.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died early also sends nothing, which looks like success; the exit status tells
    // the two apart.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

// A null `written` marks the rows refused for both users. The row for an absent file in "closed"
// does set it, although the user's write fails, because root's write lands there.
struct Case {
    const char* name;
    const char* path;                          // relative to the tree
    std::function<void(const Tree&)> plant;    // what stands there before the write
    std::string asRoot, asUser;                // the answer expected of each
    const char* written = nullptr;             // where the picture must land when written
};

// "open/" and a file name of 250 bytes.
const std::string& longName() {
    // The name is 246 + 4 = 250 bytes. With the usual limit of 255, a temporary name made by
    // adding more than 5 bytes to it would not fit. The string is static because the table keeps
    // pointers into it.
    static const std::string name = "open/" + std::string(246, 'n') + ".png";
    return name;
}

// lstat does not follow links, so a link is reported as a link and never as the kind of its
// target.
bool isKind(const fs::path& path, mode_t kind) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

const std::vector<Case>& cases() {
    // The two answers differ in one row only, the absent file in "closed": there is no file to
    // write in place, so the user is denied.
    static const std::vector<Case> table{
        {"absent", "open/new.png", [](const Tree&) {}, "", "", "open/new.png"},
        {"regular file", "open/old.png", [](const Tree& t) { t.file("open/old.png"); }, "", "", "open/old.png"},
        {"own file in a folder the user cannot write", "closed/own.png",
         [](const Tree& t) { t.file("closed/own.png"); }, "", "", "closed/own.png"},
        {"absent in a folder the user cannot write", "closed/new.png", [](const Tree&) {}, "",
         "failed: Permission denied", "closed/new.png"},
        {"another user's file in a sticky folder, writable by all", "sticky/theirs.png",
         [](const Tree& t) {
             // Written without file(), so it stays with its creator. Mode 0666 lets the user write
             // into it, while the sticky bit stops them renaming another file over it.
             std::ofstream(t.path("sticky/theirs.png")) << "old";
             fs::permissions(t.path("sticky/theirs.png"), fs::perms(0666));
         },
         "", "", "sticky/theirs.png"},
        {"a name of 250 bytes", longName().c_str(), [](const Tree&) {}, "", "", longName().c_str()},
        {"a file of 250 bytes", longName().c_str(), [](const Tree& t) { t.file(longName()); }, "", "",
         longName().c_str()},
        {"link to a regular file", "open/link.png",
         [](const Tree& t) {
             t.file("open/target.png");
             // A relative target is resolved from the link's own folder, so this means
             // open/target.png.
             fs::create_symlink("target.png", t.path("open/link.png"));
         },
         "", "", "open/target.png"},
        {"chain of two links", "open/first.png",
         [](const Tree& t) {
             t.file("open/target.png");
             fs::create_symlink("second.png", t.path("open/first.png"));
             fs::create_symlink("target.png", t.path("open/second.png"));
         },
         "", "", "open/target.png"},
        {"link to a longer file", "open/to-long.png",
         [](const Tree& t) {
             // The old text is far longer than the 11 bytes of the picture, so an in-place write
             // that did not shorten the file would leave a tail of x.
             t.file("open/long.png", std::string(100000, 'x'));
             fs::create_symlink("long.png", t.path("open/to-long.png"));
         },
         "", "", "open/long.png"},
        {"link to nothing", "open/dangling.png",
         [](const Tree& t) { fs::create_symlink("created.png", t.path("open/dangling.png")); }, "", "",
         "open/created.png"},
        {"link to the user's file in a folder they cannot write", "open/into-closed.png",
         [](const Tree& t) {
             // The user owns this file and may write it, but cannot create a temporary file beside
             // it.
             t.file("closed/own.png");
             fs::create_symlink("../closed/own.png", t.path("open/into-closed.png"));
         },
         "", "", "closed/own.png"},
        {"FIFO", "open/fifo.png", [](const Tree& t) { EXPECT_TRUE(test::plantFIFO(t.path("open/fifo.png"))); },
         "refused: not a regular file", "refused: not a regular file"},
        {"socket", "open/socket.png", [](const Tree& t) { EXPECT_TRUE(test::plantSocket(t.path("open/socket.png"))); },
         "refused: not a regular file", "refused: not a regular file"},
        {"folder", "open/folder.png", [](const Tree& t) { fs::create_directory(t.path("open/folder.png")); },
         "refused: not a regular file", "refused: not a regular file"},
        {"link to a device", "open/null.png",
         [](const Tree& t) { fs::create_symlink("/dev/null", t.path("open/null.png")); },
         "refused: not a regular file", "refused: not a regular file"},
        {"link to a FIFO", "open/fifo-link.png",
         [](const Tree& t) {
             EXPECT_TRUE(test::plantFIFO(t.path("open/pipe")));
             fs::create_symlink("pipe", t.path("open/fifo-link.png"));
         },
         "refused: not a regular file", "refused: not a regular file"},
    };
    return table;
}

void runTable(uid_t user) {
    const bool privileged = user == 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(std::string(c.name) + (privileged ? " (root)" : " (unprivileged)"));
        // A fresh tree for each row, so nothing planted or written by one can affect the next.
        Tree tree(user);
        c.plant(tree);
        tree.lock();
        const fs::path path = tree.path(c.path);
        const auto linkBefore = isKind(path, S_IFLNK);
        const auto kindBefore = fs::symlink_status(path).type();
        // Taken before the write, since afterwards a replaced file's old number is gone.
        const ino_t inodeBefore = c.written ? inode(tree.path(c.written)) : 0;

        const std::string answer = writeAs(user, path);
        EXPECT_EQ(answer, privileged ? c.asRoot : c.asUser);
        if (!answer.empty()) {
            // Refused or failed: whatever stood there is as it was.
            EXPECT_EQ(fs::symlink_status(path).type(), kindBefore);
            continue;
        }
        EXPECT_EQ(isKind(path, S_IFLNK), linkBefore);  // a link is written through, never replaced
        ASSERT_TRUE(isKind(tree.path(c.written), S_IFREG));
        EXPECT_EQ(contents(tree.path(c.written)), picture);
        // A link is written through in place, and so is a file the user may not replace.
        if (inodeBefore != 0 && (linkBefore || (!privileged && !std::string(c.written).starts_with("open/")))) {
            // An unchanged inode shows that the write went in place. Besides links, this covers
            // the user's closed/own.png and sticky/theirs.png; root may replace those by a rename,
            // so its rows are not held to it.
            EXPECT_EQ(inode(tree.path(c.written)), inodeBefore);
        }
    }
    // One row links to the real device, and a write as root that replaced the link's target would
    // have turned it into a regular file.
    EXPECT_TRUE(isKind("/dev/null", S_IFCHR));
}

TEST(OutputFile, FollowsTheRuleForEachKindOfPathAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as root";
    runTable(0);
}

TEST(OutputFile, FollowsTheRuleForEachKindOfPathAsAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the tree to an unprivileged user and become them";
    runTable(nobody);
}

// A replaced file keeps its permissions (not its set-id bits) and, replaced by root, its owner.
TEST(OutputFile, AReplacedFileKeepsItsModeAndOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to an unprivileged user and become them";
    // The 0444 row works for the owner too, because a rename needs write permission on the folder,
    // not on the file it replaces.
    const struct {
        unsigned before, after;
    } modes[] = {{0600, 0600}, {0640, 0640}, {0444, 0444}, {0755, 0755}, {04755, 0755}};
    // The tree belongs to the unprivileged user both times and only the writer changes, so root's
    // pass shows that the owner is carried over to the new file.
    for (const uid_t writer : {uid_t(0), nobody}) {
        for (const auto& m : modes) {
            // The mode is printed in decimal: 0600 shows as 384.
            SCOPED_TRACE(std::to_string(m.before) + (writer == 0 ? " by root" : " by its owner"));
            Tree tree(nobody);
            // Ownership is given first and the mode set second, because a change of owner can
            // clear the set-id bits that the 04755 row needs.
            tree.file("open/old.png");
            ::chmod(tree.path("open/old.png").c_str(), m.before);
            // The old file keeps its number while the temporary one is made beside it, so a
            // replacement is bound to have a different one.
            const ino_t before = inode(tree.path("open/old.png"));
            EXPECT_EQ(writeAs(writer, tree.path("open/old.png")), "");
            struct stat info {};
            ASSERT_EQ(::stat(tree.path("open/old.png").c_str(), &info), 0);
            EXPECT_NE(info.st_ino, before);  // replaced, not written in place
            // The mask 07777 includes the set-id and sticky bits, so a surviving 04000 would show.
            EXPECT_EQ(info.st_mode & 07777, m.after);
            EXPECT_EQ(info.st_uid, nobody);
            EXPECT_EQ(info.st_gid, nobody);
            EXPECT_EQ(contents(tree.path("open/old.png")), picture);
        }
    }
}

}  // namespace
}  // namespace calvane::files
