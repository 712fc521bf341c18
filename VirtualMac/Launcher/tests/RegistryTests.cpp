#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/Registry.hpp"

namespace calvane::launcher {
namespace {

Registration sample() {
    return {"app.calvane.Calvane.FanHelper", "/Applications/Calvane.app", "app.calvane.Calvane.FanHelper.plist",
            {"Contents", "MacOS", "CalvaneHelper"}, "QK3T8R5VXN", 501, true, false, "exited with status 0"};
}

TEST(Registry, RoundTripsAndRefusesInvalidDocuments) {
    Registrations registrations{{sample().label, sample()}};
    std::string problem;
    EXPECT_EQ(decodeRegistrations(encodeRegistrations(registrations), problem), registrations);
    EXPECT_EQ(sample().programPath(), "/Applications/Calvane.app/Contents/MacOS/CalvaneHelper");

    auto withProgram = [](std::vector<std::string> program) {
        auto r = sample();
        r.program = std::move(program);
        return encodeRegistrations({{r.label, r}});
    };
    auto withLabel = [](std::string label) {
        auto r = sample();
        r.label = std::move(label);
        return encodeRegistrations({{r.label, r}});
    };
    for (const std::string& bad : {std::string("not json"), std::string("{}"), std::string("{\"version\":2,\"registrations\":[]}"),
                                   withProgram({"..", "x"}), withProgram({}), withLabel("../../etc/x")})
        EXPECT_FALSE(decodeRegistrations(bad, problem)) << bad;
}

TEST(Registry, AnUnreadableStateFileIsSetAsideNotOverwritten) {
    test::TemporaryFolder folder;
    StateFile file(folder.path().string());
    auto loaded = file.load();
    ASSERT_TRUE(std::holds_alternative<StateFile::Loaded>(loaded));
    EXPECT_TRUE(std::get<StateFile::Loaded>(loaded).registrations.empty());

    std::ofstream(file.path()) << "{\"version\":1,\"registrations\":[{\"label\":";
    loaded = file.load();
    ASSERT_TRUE(std::holds_alternative<StateFile::Loaded>(loaded));
    const auto& state = std::get<StateFile::Loaded>(loaded);
    EXPECT_TRUE(state.registrations.empty());
    EXPECT_NE(state.setAside.find("registrations.unreadable-"), std::string::npos) << state.setAside;
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++setAside;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "{\"version\":1,\"registrations\":[{\"label\":");
    }
    EXPECT_EQ(setAside, 1);

    ASSERT_FALSE(file.save({{sample().label, sample()}}));
    loaded = file.load();
    EXPECT_EQ(std::get<StateFile::Loaded>(loaded).registrations.at(sample().label), sample());
}

}  // namespace
}  // namespace calvane::launcher
