/*
 * Feeds hand-made inputs to the launcher's rules on daemon property lists, service and file names,
 * ownership of a path, and the printing of paths. Most of the tests are tables in which a null
 * expectation means the input is accepted and any other text must appear in the refusal. Ownership
 * is checked on invented owner and mode values, so the tests need neither root rights nor real
 * files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/Bundles/PropertyList.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {
namespace {

// The body goes in as raw XML without escaping, so callers must pass well-formed key and value
// pairs.
std::string plistWith(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// Together these three entries make an accepted definition. The cases below drop, replace or add
// one entry at a time, so that a refusal has a single cause.
const std::string labelEntry = "<key>Label</key><string>app.calvane.Calvane.FanHelper</string>";
const std::string services = "<key>MachServices</key><dict><key>app.calvane.Calvane.FanHelper</key><true/></dict>";
const std::string program = "<key>BundleProgram</key><string>Contents/MacOS/CalvaneHelper</string>";

TEST(DaemonDefinition, TableOfPropertyLists) {
    struct Case {
        const char* name;
        std::string body;
        const char* error;  // nullptr: accepted
    };
    // The program path is judged by its parts between slashes. "Contents/MacOS/CalvaneHelper"
    // gives three usable parts, while "Contents//x" has an empty one in the middle and "Contents/"
    // an empty one at the end. A leading slash gets its own message, and a Program key is refused
    // even beside a valid BundleProgram.
    const Case cases[] = {
        {"complete", labelEntry + services + program, nullptr},
        {"no label", services + program, "no Label"},
        {"label not text", "<key>Label</key><integer>1</integer>" + services + program, "no Label"},
        {"label with a slash", "<key>Label</key><string>app/../x</string>" + services + program, "not a reverse-DNS"},
        {"label of one part", "<key>Label</key><string>helper</string>" + services + program, "not a reverse-DNS"},
        {"no Mach services", labelEntry + program, "no MachServices"},
        {"Mach service named otherwise", labelEntry + "<key>MachServices</key><dict><key>app.calvane.Other</key><true/></dict>" + program,
         "exactly one"},
        {"two Mach services",
         labelEntry + "<key>MachServices</key><dict><key>app.calvane.Calvane.FanHelper</key><true/><key>b.c</key><true/></dict>" + program,
         "exactly one"},
        {"empty Mach services", labelEntry + "<key>MachServices</key><dict/>" + program, "exactly one"},
        {"no program", labelEntry + services, "no BundleProgram"},
        {"absolute program", labelEntry + services + "<key>BundleProgram</key><string>/usr/bin/id</string>", "relative"},
        {"program leaving the bundle", labelEntry + services + "<key>BundleProgram</key><string>Contents/../../x</string>", "inside"},
        {"program with an empty component", labelEntry + services + "<key>BundleProgram</key><string>Contents//x</string>", "inside"},
        {"program with a dot", labelEntry + services + "<key>BundleProgram</key><string>./x</string>", "inside"},
        {"program naming a folder", labelEntry + services + "<key>BundleProgram</key><string>Contents/</string>", "inside"},
        {"Program key", labelEntry + services + program + "<key>Program</key><string>/bin/sh</string>", "Program is not allowed"},
    };
    for (const auto& c : cases) {
        // The reader gets a bare pointer into this tree, so root has to stay alive during the
        // call.
        const auto root = plist::parse(plistWith(c.body));
        const auto result = readDaemonDefinition(root.get());
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<DaemonDefinition>(result)) << c.name << ": " << std::get<std::string>(result);
            // The outer parentheses keep the macro from splitting the braced value at its commas.
            EXPECT_EQ(std::get<DaemonDefinition>(result),
                      (DaemonDefinition{"app.calvane.Calvane.FanHelper", {"Contents", "MacOS", "CalvaneHelper"}}));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
            EXPECT_NE(std::get<std::string>(result).find(c.error), std::string::npos) << c.name << ": " << std::get<std::string>(result);
        }
    }
    // A null root must yield an error text instead of being dereferenced.
    EXPECT_TRUE(std::holds_alternative<std::string>(readDaemonDefinition(nullptr)));
}

TEST(Names, ReverseDNSAndPlistNames) {
    for (const char* good : {"app.calvane.Calvane.FanHelper", "a.b", "com.example-1.x9"}) EXPECT_TRUE(isReverseDNSName(good)) << good;
    // Besides empty parts and slashes, this covers a part starting with a hyphen, a trailing
    // newline, which a loose end-of-text match would let through, and a letter outside ASCII.
    for (const char* bad : {"", "app", ".app.x", "app.x.", "app..x", "app/x.y", "../x.y", "a.-b", "a.b c", "a.b\n", "ä.b"})
        EXPECT_FALSE(isReverseDNSName(bad)) << bad;
    // The explicit length of 5 keeps the zero byte and the "c" after it. Without it the string
    // would end at "a.b", which is a good name.
    EXPECT_FALSE(isReverseDNSName(std::string("a.b\0c", 5)));
    // This name has 257 characters, all of them permitted, so length is the one reason to refuse
    // it.
    EXPECT_FALSE(isReverseDNSName("a." + std::string(255, 'b')));

    // "x.plist" passes, so a file name need not have the reverse-DNS form that a label needs.
    for (const char* good : {"app.calvane.Calvane.FanHelper.plist", "x.plist"}) EXPECT_TRUE(isPlainPlistName(good)) << good;
    for (const char* bad : {"", ".plist", "../x.plist", "a/x.plist", "x.plist/", ".hidden.plist", "x.txt", "x"})
        EXPECT_FALSE(isPlainPlistName(bad)) << bad;
}

TEST(PathRule, TableOfChains) {
    // Each component holds a path, an owner's uid and a mode with type and permission bits, as
    // stat reports them. A chain runs from the root folder down to the file.
    const PathComponent root{"/", 0, S_IFDIR | 0755};
    // In a sticky folder others can create entries but cannot rename or remove those of root, so
    // this one is accepted although anyone can write to it.
    const PathComponent tmp{"/tmp", 0, S_IFDIR | S_ISVTX | 0777};
    const PathComponent folder{"/tmp/x", 0, S_IFDIR | 0755};
    const PathComponent file{"/tmp/x/d", 0, S_IFREG | 0755};
    struct Case {
        const char* name;
        std::vector<PathComponent> chain;
        const char* problem;  // nullptr: trusted
    };
    // Write access for group or others is the mask 0022: 0775 & 0022 leaves 0020 and 0757 & 0022
    // leaves 0002, so both are refused. The sticky bit excuses a folder owned by root, but neither
    // a folder owned by a user, who could still replace its entries, nor a file. An empty chain
    // must be refused explicitly, since a loop over no components would find no problem.
    const Case cases[] = {
        {"all root, not writable by others", {root, folder, file}, nullptr},
        {"root-owned sticky folder", {root, tmp, folder, file}, nullptr},
        {"folder owned by a user", {root, {"/tmp/x", 1000, S_IFDIR | 0755}, file}, "owned by uid 1000"},
        {"file owned by a user", {root, folder, {"/tmp/x/d", 1000, S_IFREG | 0755}}, "owned by uid 1000"},
        {"group-writable folder", {root, {"/tmp/x", 0, S_IFDIR | 0775}, file}, "writable by others (mode 0775)"},
        {"other-writable folder", {root, {"/tmp/x", 0, S_IFDIR | 0757}, file}, "writable by others"},
        {"user-owned sticky folder", {root, {"/tmp", 1000, S_IFDIR | S_ISVTX | 0777}, folder, file}, "owned by uid 1000"},
        {"group-writable file", {root, folder, {"/tmp/x/d", 0, S_IFREG | 0775}}, "writable by others"},
        {"sticky group-writable file", {root, folder, {"/tmp/x/d", 0, S_IFREG | S_ISVTX | 0777}}, "writable by others"},
        {"not a regular file", {root, folder, {"/tmp/x/d", 0, S_IFIFO | 0600}}, "not a regular file"},
        {"a file where a folder belongs", {root, {"/tmp/x", 0, S_IFREG | 0755}, file}, "not a folder"},
        {"empty", {}, "empty"},
    };
    for (const auto& c : cases) {
        // The result is empty when the chain is accepted and otherwise holds the message.
        const auto problem = pathProblem(c.chain);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.name << ": " << *problem;
        } else {
            ASSERT_TRUE(problem) << c.name;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
        }
    }
}

// Paths are printed so that none can end a line or pass for another: plain ones as they are,
// the rest quoted with every byte that could mislead escaped.
TEST(PathText, QuotedWhereNeededAndRefusedWhereItCannotPrintAsOneLine) {
    struct Case {
        std::string path;
        std::string shown;
        const char* problem;  // nullptr: accepted
    };
    // Quoting and refusal are separate: a quote mark, a backslash or a trailing space makes the
    // path quoted but still accepted. One invalid byte changes the whole text: "zoë" prints as it
    // is in a valid path, but as zo\xC3\xAB when \xFF follows later. In new cases, do not put a
    // hex digit right after a \x escape, because C++ would read it as part of the escape.
    const Case cases[] = {
        {"/Applications/Calvane.app", "/Applications/Calvane.app", nullptr},
        {"/Users/zoë/Café Apps/Calvane.app", "/Users/zoë/Café Apps/Calvane.app", nullptr},
        {"/opt/say \"hi\".app", "\"/opt/say \\\"hi\\\".app\"", nullptr},
        {"/opt/back\\slash.app", "\"/opt/back\\\\slash.app\"", nullptr},
        {"/opt/x.app ", "\"/opt/x.app \"", nullptr},
        {"/h/E\napp.calvane.Calvane.FanHelper\tenabled\t/opt/Calvane.app",
         "\"/h/E\\napp.calvane.Calvane.FanHelper\\tenabled\\t/opt/Calvane.app\"", "holds control characters"},
        {"/opt/bell\x07\r.app", "\"/opt/bell\\x07\\r.app\"", "holds control characters"},
        {"/opt/del\x7f.app", "\"/opt/del\\x7F.app\"", "holds control characters"},
        {"/opt/Caf\xe9.app", "\"/opt/Caf\\xE9.app\"", "is not valid UTF-8"},
        {"/opt/zoë/\xff.app", "\"/opt/zo\\xC3\\xAB/\\xFF.app\"", "is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.path), c.shown) << c.path;
        const auto problem = pathTextProblem(c.path);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.path << ": " << *problem;
        } else {
            ASSERT_TRUE(problem) << c.path;
            // The message is compared in full and contains the printable form, so a refused path
            // with a newline still gives a message of one line.
            EXPECT_EQ(*problem, "The path " + c.shown + " " + c.problem + ".");
        }
    }
}

}  // namespace
}  // namespace calvane::launcher
