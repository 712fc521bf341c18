#include <gtest/gtest.h>

#include "Calvane/HeatMonitor/SourceResolver.hpp"
#include "Platform/Files/tests/TempTree.hpp"

using namespace calvane;

namespace {

std::string plist(const std::string& body) { return "<plist version=\"1.0\"><dict>" + body + "</dict></plist>"; }
std::string key(const std::string& k, const std::string& v) { return "<key>" + k + "</key><string>" + v + "</string>"; }

// Applications: Outer.app (with Inner.app nested in it), Foo.app and Bare.app (an
// identifier, no names), and processes running from them and from elsewhere.
struct Fixture {
    fixtures::TempTree tree;
    std::string apps = tree.path("Applications");

    Fixture() {
        tree.write("Applications/Outer.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.Outer") + key("CFBundleName", "Outer")));
        tree.write("Applications/Outer.app/Contents/Helpers/Inner.app/Contents/Info.plist",
                   plist(key("CFBundleIdentifier", "com.example.Inner")));
        tree.write("Applications/Foo.app/Contents/Info.plist",
                   plist(key("CFBundleIdentifier", "com.example.Foo") + key("CFBundleDisplayName", "Foo Display")));
        tree.write("Applications/Bare.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.Bare")));
        tree.write("Applications/NoID.app/Contents/Info.plist", plist(key("CFBundleName", "No ID")));
        tree.link("proc/10/exe", apps + "/Foo.app/Contents/MacOS/Foo");
        tree.link("proc/11/exe", apps + "/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner");
        tree.link("proc/12/exe", "/usr/local/bin/node");
        tree.link("proc/13/exe", "/usr/libexec/worker");
        tree.link("proc/14/exe", apps + "/Bare.app/Contents/MacOS/Bare");
        tree.link("proc/15/exe", apps + "/NoID.app/Contents/MacOS/NoID");
        tree.mkdir("proc/16");
    }

    SourceResolver resolver(std::map<int32_t, int32_t> responsible = {}) {
        return SourceResolver(proc::ProcFS(tree.path("proc")), [responsible](int32_t pid) {
            const auto it = responsible.find(pid);
            return it == responsible.end() ? -1 : it->second;
        });
    }
};

}  // namespace

TEST(SourceResolver, ApplicationsBundlesGroupsAndTools) {
    Fixture f;
    auto resolver = f.resolver();
    struct Case {
        int32_t pid;
        std::optional<std::string> command;
        HeatSource source;
        std::string name;
    };
    const Case cases[] = {
        {10, std::nullopt, {"com.example.Foo", "Foo Display", f.apps + "/Foo.app", false}, "Foo Display"},
        // A helper inside an application nested in another one counts for the outer one.
        {11, std::nullopt, {"com.example.Outer", "Outer", f.apps + "/Outer.app", false}, "Inner"},
        {12, std::nullopt, {"tool:node", "node", std::nullopt, false}, "node"},
        {13, std::nullopt, {"system:worker", "worker", std::nullopt, true}, "worker"},
        {14, std::nullopt, {"com.example.Bare", "Bare", f.apps + "/Bare.app", false}, "Bare"},
        {15, std::nullopt, {"tool:NoID", "NoID", std::nullopt, false}, "No ID"},
        // Without an executable path: the listing's command, else the id alone.
        {16, "mdworker_shared", {"system:spotlight", "Spotlight Indexing", std::nullopt, true}, "mdworker_shared"},
        {17, std::nullopt, {"system:Process 17", "Process 17", std::nullopt, true}, "Process 17"},
    };
    for (const auto& c : cases) {
        const auto [source, name] = resolver.resolve(c.pid, 1, c.command);
        EXPECT_EQ(source, c.source) << c.pid;
        EXPECT_EQ(name, c.name) << c.pid;
    }
}

TEST(SourceResolver, TheResponsibleApplicationWins) {
    Fixture f;
    auto resolver = f.resolver({{12, 10}, {13, 99}, {14, 0}});
    EXPECT_EQ(resolver.resolve(12, 1, std::nullopt).first.key, "com.example.Foo");
    EXPECT_EQ(resolver.resolve(13, 1, std::nullopt).first.key, "system:worker") << "a responsible process that is no application";
    EXPECT_EQ(resolver.resolve(14, 1, std::nullopt).first.key, "com.example.Bare");
    // On this system the responsibility function does not exist.
    EXPECT_FALSE(responsiblePID());
}

TEST(SourceResolver, CachesByPidAndStartTime) {
    Fixture f;
    auto resolver = f.resolver();
    EXPECT_EQ(resolver.resolve(12, 100, std::nullopt).first.key, "tool:node");
    // The process id is reused by another program: the same start time still answers the
    // cached entry, a new start time resolves again and replaces it.
    f.tree.remove("proc/12");
    f.tree.link("proc/12/exe", f.apps + "/Foo.app/Contents/MacOS/Foo");
    EXPECT_EQ(resolver.resolve(12, 100, std::nullopt).first.key, "tool:node");
    EXPECT_EQ(resolver.resolve(12, 200, std::nullopt).first.key, "com.example.Foo");
    EXPECT_EQ(resolver.cache.at(12), (SourceResolver::Entry{200, {"com.example.Foo", "Foo Display", f.apps + "/Foo.app", false}, "Foo Display"}));
    EXPECT_EQ(resolver.cache.size(), 1u);
}

TEST(SourceResolver, BundleSources) {
    Fixture f;
    EXPECT_EQ(SourceResolver::source(f.apps + "/Outer.app/")->bundlePath, f.apps + "/Outer.app");
    EXPECT_EQ(SourceResolver::source(f.apps + "/NoID.app"), std::nullopt);
    EXPECT_EQ(SourceResolver::source(f.apps + "/Missing.app"), std::nullopt);
}
