/*
 * Checks the DRM side of the registry against fake /sys and /proc trees: the parsing of fdinfo
 * text, the accelerator with its clients, and the scanner's memory of which descriptors belong to
 * the GPU. The scanner tests keep one scanner over several reads and change the tree in between.
 * Each expected descriptorTableReads is therefore a running total, and adding, dropping or moving
 * a step shifts the numbers after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

#include "Platform/IORegistry/DRM.hpp"
#include "Platform/IORegistry/tests/DRMFixture.hpp"
#include "Platform/Processes/RecordFiles.hpp"

using namespace calvane;

TEST(DRMFdinfo, SumsEngineTimesAndRejectsWhatIsNotACount) {
    struct Case {
        std::string text;
        std::optional<uint64_t> engine;
    };
    // Engine times add up, 100 + 23 = 123. A negative time is skipped while the other engine's 5
    // still counts, and a unit other than ns, a word or a number too large for 64 bits gives no
    // figure. A sum past the 64-bit maximum stays at the maximum, where plain addition would wrap
    // to 9.
    const Case cases[] = {
        {"drm-driver:\ti915\ndrm-engine-render:\t100 ns\ndrm-engine-video:\t23 ns\n", 123},
        {"drm-driver:\ti915\ndrm-engine-render:\t-100 ns\ndrm-engine-copy:\t5 ns\n", 5},
        {"drm-driver:\ti915\ndrm-engine-render:\t100 us\n", std::nullopt},
        {"drm-driver:\ti915\ndrm-engine-render:\tabc ns\n", std::nullopt},
        {"drm-driver:\ti915\ndrm-engine-a:\t18446744073709551615 ns\ndrm-engine-b:\t10 ns\n", std::numeric_limits<uint64_t>::max()},
        {"drm-driver:\ti915\ndrm-engine-a:\t99999999999999999999999 ns\n", std::nullopt},
        {"drm-driver:\tv3d\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto info = io::parseDRMFdinfo(c.text);
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(info->engineNanoseconds, c.engine) << c.text;
    }
    // Text without DRM lines is no client at all, unlike the v3d case above, which is a client
    // without a figure.
    EXPECT_FALSE(io::parseDRMFdinfo("pos:\t0\nflags:\t0\n"));
    // Spaces after the colon and a last line without a newline are accepted too.
    EXPECT_EQ(io::parseDRMFdinfo("drm-driver: x\ndrm-client-id: 17")->clientID, 17u);
}

TEST(DRMRegistry, OneAcceleratorPerDeviceWithItsClients) {
    fixtures::TempTree tree;
    fixtures::writeDRMFixture(tree);
    const io::Registry registry(io::drmProvider(tree.path("sys"), tree.path("proc")));
    const auto services = registry.matchingServices("IOAccelerator");
    ASSERT_TRUE(services);
    // card0 and renderD128 link to the same device directory, so two nodes must still give one
    // accelerator.
    ASSERT_EQ(services->size(), 1u);
    const auto& gpu = (*services)[0];
    EXPECT_EQ(io::objectClass(gpu), "amdgpuAccelerator");
    const auto stats = io::createProperty(gpu, "PerformanceStatistics");
    EXPECT_EQ(cf::int64Value(cf::value(stats.get(), "Device Utilization %")), 37);

    const auto clients = io::childIterator(gpu);
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 2u) << "two descriptors of one client count once";
    EXPECT_EQ(cf::stringValue(io::createProperty((*clients)[0], "IOUserClientCreator").get()), "pid 100, game");
    // 1,000,000 ns of gfx plus 500,000 ns of compute; the capacity line of 2 is not a time and
    // must not be added.
    EXPECT_EQ(cf::int64Value(io::createProperty((*clients)[0], "accumulatedGPUTime").get()), 1'500'000);
    EXPECT_EQ(cf::stringValue(io::createProperty((*clients)[1], "IOUserClientCreator").get()), "pid 200, compositor");
    EXPECT_EQ(cf::int64Value(io::createProperty((*clients)[1], "accumulatedGPUTime").get()), 4'000'000);

    // User clients match their own class, not the accelerator's.
    EXPECT_EQ(registry.matchingServices("IOUserClient")->size(), 2u);
}

TEST(DRMRegistry, NoDeviceGivesNoAccelerators) {
    fixtures::TempTree tree;
    tree.mkdir("proc");
    const io::Registry empty(io::drmProvider(tree.path("sys"), tree.path("proc")));
    // A readable tree without devices gives an empty list; a provider that returns nothing, as
    // `failing` does below, gives no list.
    ASSERT_TRUE(empty.matchingServices("IOAccelerator"));
    EXPECT_TRUE(empty.matchingServices("IOAccelerator")->empty());
    const io::Registry failing([] { return std::optional<std::vector<io::Entry>>{}; });
    EXPECT_FALSE(failing.matchingServices("IOAccelerator"));
    auto longName = std::make_shared<io::RegistryEntry>();
    longName->className = std::string(200, 'x');
    EXPECT_EQ(io::objectClass(longName).size(), 127u);
}

namespace {

// The GPU time per "pid N" creator of one read of the registry.
std::map<std::string, int64_t> clientTimes(const io::Registry& registry) {
    // The key stops at the comma, so "pid 100, game" becomes "pid 100". Two clients of one process
    // would share a key and the later would replace the earlier. A client without a time shows as
    // -1, which no real time can equal.
    std::map<std::string, int64_t> out;
    const auto clients = registry.matchingServices("IOUserClient");
    for (const auto& client : *clients) {
        const auto creator = cf::stringValue(io::createProperty(client, "IOUserClientCreator").get()).value_or("?");
        out[std::string(creator.substr(0, creator.find(',')))] = cf::int64Value(io::createProperty(client, "accumulatedGPUTime").get()).value_or(-1);
    }
    return out;
}

std::string stat(int pid, uint64_t start) {
    // The id, the name and the state are fields 1 to 3 and the loop writes zeros for 4 to 21, so
    // the start time lands in field 22, where /proc/<pid>/stat keeps it.
    std::string text = std::to_string(pid) + " (x) S";
    for (int field = 4; field <= 21; ++field) text += " 0";
    return text + " " + std::to_string(start) + " 0 0\n";
}

}  // namespace

TEST(DRMRegistry, RemembersWhichDescriptorsAreGPUClients) {
    fixtures::TempTree tree;
    fixtures::writeDRMFixture(tree);
    tree.write("proc/100/stat", stat(100, 500));
    const auto scanner = std::make_shared<io::DRMClientScanner>(tree.path("proc"));
    const io::Registry registry(io::drmProvider(tree.path("sys"), scanner));
    const auto read = [&] { return clientTimes(registry); };
    EXPECT_EQ(read(), (std::map<std::string, int64_t>{{"pid 100", 1'500'000}, {"pid 200", 4'000'000}}));
    // One table read for each of processes 100, 200 and 300; 300 has no GPU client, but that is
    // known only after looking.
    EXPECT_EQ(scanner->descriptorTableReads(), 3u);

    // Nothing changed but the clients' GPU time: only their fdinfo is read again.
    tree.write("proc/200/fdinfo/3", "drm-driver:\tamdgpu\ndrm-client-id:\t2\ndrm-engine-gfx:\t9000000 ns\n");
    EXPECT_EQ(read(), (std::map<std::string, int64_t>{{"pid 100", 1'500'000}, {"pid 200", 9'000'000}}));
    EXPECT_EQ(scanner->descriptorTableReads(), 3u);

    // A process that opens a descriptor has its table read again and its new client found.
    tree.link("proc/300/fd/7", "/dev/dri/renderD128");
    tree.write("proc/300/fdinfo/7", "drm-driver:\tamdgpu\ndrm-client-id:\t3\ndrm-engine-gfx:\t7 ns\n");
    EXPECT_EQ(read()["pid 300"], 7);
    // Only process 300's table is read again, which takes the total from 3 to 4.
    EXPECT_EQ(scanner->descriptorTableReads(), 4u);

    // A new process under a known id (another start time), with as many descriptors.
    tree.write("proc/100/stat", stat(100, 900));
    // The link is replaced, not removed, so the process still has two descriptors and their number
    // alone cannot reveal the change; the start time, 500 before and 900 now, does.
    tree.remove("proc/100/fd/6");
    tree.link("proc/100/fd/6", "/dev/null");
    tree.write("proc/100/fdinfo/6", "pos:\t0\n");
    read();
    EXPECT_EQ(scanner->descriptorTableReads(), 5u);

    // A remembered descriptor that now holds another file is looked at again.
    tree.write("proc/200/fdinfo/3", "ino:\t42\ndrm-driver:\tamdgpu\ndrm-client-id:\t2\ndrm-engine-gfx:\t1 ns\n");
    // The new inode line marks another file under the same descriptor number, and the read that
    // meets it must already return the new time.
    EXPECT_EQ(read()["pid 200"], 1) << "read again at once";
    read();
    // Two reads since the change add one table read, from 5 to 6, so the new file is remembered in
    // turn.
    EXPECT_EQ(scanner->descriptorTableReads(), 6u);

    // A process that is gone is forgotten; one that comes back under its id is new.
    tree.remove("proc/300");
    // This read, made while the process is absent, is what lets the scanner forget it before the
    // id returns.
    read();
    tree.link("proc/300/fd/7", "/dev/dri/renderD128");
    tree.write("proc/300/fdinfo/7", "drm-driver:\tamdgpu\ndrm-client-id:\t3\ndrm-engine-gfx:\t8 ns\n");
    EXPECT_EQ(read()["pid 300"], 8);
    EXPECT_EQ(scanner->descriptorTableReads(), 7u);
}

// The sampler keeps a record open for each process it watches; their number in this
// process's own table changes with the machine's processes, not with its GPU clients.
TEST(DRMRegistry, ThisProcesssKeptRecordsAreNoReasonToReadItsTableAgain) {
    fixtures::TempTree tree;
    fixtures::writeDRMFixture(tree);
    // The fake table is filed under this test's real process id, because the scanner treats its
    // own process differently from others.
    const std::string own = "proc/" + std::to_string(::getpid());
    tree.link(own + "/fd/0", "/dev/null");
    const auto scanner = std::make_shared<io::DRMClientScanner>(tree.path("proc"));
    const io::Registry registry(io::drmProvider(tree.path("sys"), scanner));
    // The count covers the whole process, so the check below compares with this starting value and
    // not with zero.
    const std::size_t keptBefore = proc::RecordFiles::openDescriptors();
    clientTimes(registry);
    const std::size_t reads = scanner->descriptorTableReads();

    // `records` must live to the end of the test: it holds the open descriptor that the scanner
    // discounts. It reads the real /proc, so the fake table has to be given the matching link by
    // hand.
    proc::RecordFiles records(proc::ProcFS("/proc"));
    proc::RUsageInfo info;
    ASSERT_TRUE(records.read(::getpid(), info));
    ASSERT_EQ(proc::RecordFiles::openDescriptors(), keptBefore + 1);
    tree.link(own + "/fd/9", "/proc/self/stat");  // the kept record, as the fake table shows it
    clientTimes(registry);
    // The table grew by one and so did the kept records, so nothing is left to explain and no
    // table is read.
    EXPECT_EQ(scanner->descriptorTableReads(), reads);

    tree.link(own + "/fd/10", "/dev/dri/renderD128");  // any other new descriptor is looked at
    tree.write(own + "/fdinfo/10", "drm-driver:\tamdgpu\ndrm-client-id:\t9\ndrm-engine-gfx:\t5 ns\n");
    EXPECT_EQ(clientTimes(registry)["pid " + std::to_string(::getpid())], 5);
    // This descriptor has no kept record to account for it, so the table is read once more.
    EXPECT_EQ(scanner->descriptorTableReads(), reads + 1);
}
