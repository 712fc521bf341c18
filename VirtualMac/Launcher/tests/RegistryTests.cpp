/*
 * Checks the service registration store at three levels: registrations turned into text and back,
 * the state file kept in a folder, and the choice of which bundle an approval applies to. The
 * tests start from the same sample registration and change a field or two, so a failure points at
 * the changed field. Outcomes arrive as values: a decode that tests false on refusal, and variants
 * from loading and choosing that must be checked for their alternative before they are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/Registry.hpp"

namespace calvane::launcher {
namespace {

// The values are positional and follow the order in which Registration declares its fields, so
// reordering that struct means reordering this list.
Registration sample() {
    return {"app.calvane.Calvane.FanHelper", "/Applications/Calvane.app", "app.calvane.Calvane.FanHelper.plist",
            {"Contents", "MacOS", "CalvaneHelper"}, "QK3T8R5VXN", 501, true, false, "exited with status 0"};
}

// The accepted list holds two bundles under one label, so a shared label alone is no reason to
// refuse a document.
TEST(Registry, RoundTripsAndRefusesInvalidDocuments) {
    auto second = sample();
    second.bundle = "/Users/mallory/Evil.app";
    second.enabled = false;
    Registrations registrations{sample(), second};
    std::string problem;
    // Whole lists are compared, so a lost field or a changed order of entries fails here.
    EXPECT_EQ(decodeRegistrations(encodeRegistrations(registrations), problem), registrations);
    EXPECT_EQ(sample().programPath(), "/Applications/Calvane.app/Contents/MacOS/CalvaneHelper");

    // These helpers use the real encoder, so each document has the usual shape and differs from an
    // accepted one just in the value under test.
    auto withProgram = [](std::vector<std::string> program) {
        auto r = sample();
        r.program = std::move(program);
        return encodeRegistrations({r});
    };
    auto withLabel = [](std::string label) {
        auto r = sample();
        r.label = std::move(label);
        return encodeRegistrations({r});
    };
    // Both entries keep the same label and bundle, which makes the pair a duplicate whatever the
    // flag says.
    auto twice = [](bool secondApproved) {
        auto r = sample();
        r.enabled = secondApproved;
        return encodeRegistrations({sample(), r});
    };
    for (const std::string& bad : {std::string("not json"), std::string("{}"), std::string("{\"version\":2,\"registrations\":[]}"),
                                   withProgram({"..", "x"}), withProgram({}), withLabel("../../etc/x"),
                                   twice(false), encodeRegistrations({sample(), second, [&] {
                                       // Starts from the disabled second entry, then gives it a
                                       // third path and enables it. The list without this entry
                                       // decodes, so the refusal comes from adding another enabled
                                       // bundle under the label, not from a repeated path.
                                       auto r = second;
                                       r.bundle = "/Users/mallory/Other.app";
                                       r.enabled = true;
                                       return r;
                                   }()})})
        EXPECT_FALSE(decodeRegistrations(bad, problem)) << bad;
}

TEST(Registry, AnUnreadableStateFileIsSetAsideNotOverwritten) {
    test::TemporaryFolder folder;
    StateFile file(folder.path().string());
    // Nothing has been written yet: a missing file counts as an empty list, not as a failure.
    auto loaded = file.load();
    ASSERT_TRUE(std::holds_alternative<StateFile::Loaded>(loaded));
    EXPECT_TRUE(std::get<StateFile::Loaded>(loaded).registrations.empty());

    // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
    // before the next load.
    std::ofstream(file.path()) << "{\"version\":1,\"registrations\":[{\"label\":";
    loaded = file.load();
    ASSERT_TRUE(std::holds_alternative<StateFile::Loaded>(loaded));
    // This refers into the variant, so it must not be used once loaded is assigned again below.
    const auto& state = std::get<StateFile::Loaded>(loaded);
    EXPECT_TRUE(state.registrations.empty());
    EXPECT_NE(state.setAside.find("registrations.unreadable-"), std::string::npos) << state.setAside;
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    // Exactly one entry with the same bytes shows that the damaged file was kept whole under a new
    // name and that nothing else was left in the folder.
    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++setAside;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "{\"version\":1,\"registrations\":[{\"label\":");
    }
    EXPECT_EQ(setAside, 1);

    // A true result would mean that saving failed. The save must work after the old file was moved
    // away.
    ASSERT_FALSE(file.save({sample()}));
    loaded = file.load();
    EXPECT_EQ(std::get<StateFile::Loaded>(loaded).registrations, Registrations{sample()});
}

// `approve LABEL` approves only when the choice is plain; replacing an approved bundle, or
// choosing among several, needs the bundle's path.
TEST(Registry, ApprovalPicksABundleOnlyWhenTheChoiceIsPlain) {
    const std::string label = sample().label;
    auto bundle = [&](std::string path, bool enabled) {
        auto r = sample();
        r.bundle = std::move(path);
        r.enabled = enabled;
        return r;
    };
    const auto genuine = bundle("/Applications/Calvane.app", true);
    const auto genuineWaiting = bundle("/Applications/Calvane.app", false);
    const auto evil = bundle("/home/mallory/Evil.app", false);
    const auto other = bundle("/home/mallory/Other.app", false);
    struct Case {
        const char* name;
        Registrations registrations;
        std::string label;
        std::string bundle;
        std::string chosen;  // the chosen bundle, or a text the refusal holds
        bool refused;
    };
    // With the approved and the waiting bundle and no path given, the refusal must list
    // "/Applications/Calvane.app (approved), /home/mallory/Evil.app (waiting)". Naming either path
    // settles it, and a lone bundle is chosen even when it is approved already.
    const Case cases[] = {
        {"one waiting", {genuineWaiting}, label, "", genuine.bundle, false},
        {"one approved", {genuine}, label, "", genuine.bundle, false},
        {"approved and another waiting", {genuine, evil}, label, "", genuine.bundle + " (approved), " + evil.bundle + " (waiting)", true},
        {"two waiting", {evil, other}, label, "", "--bundle PATH", true},
        {"named", {genuine, evil}, label, evil.bundle, evil.bundle, false},
        {"named and approved", {genuine, evil}, label, genuine.bundle, genuine.bundle, false},
        {"named but not registered", {genuine}, label, other.bundle, "No bundle " + other.bundle + " is registered for " + label, true},
        {"nothing registered", {}, label, "", "No service \"" + label + "\" is registered.", true},
        {"another label only", {genuine}, "app.calvane.Other", "", "No service \"app.calvane.Other\"", true},
    };
    for (const auto& c : cases) {
        const auto result = chooseForApproval(c.registrations, c.label, c.bundle);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
            // Just a part of the text is compared, so the wording around it may change without
            // breaking the case.
            EXPECT_NE(std::get<std::string>(result).find(c.chosen), std::string::npos) << c.name << ": " << std::get<std::string>(result);
        } else {
            ASSERT_TRUE(std::holds_alternative<const Registration*>(result)) << c.name << ": " << std::get<std::string>(result);
            EXPECT_EQ(std::get<const Registration*>(result)->bundle, c.chosen) << c.name;
        }
    }
}

}  // namespace
}  // namespace calvane::launcher
