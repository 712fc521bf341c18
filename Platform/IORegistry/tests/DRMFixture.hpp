// Test helper: a fake /sys and /proc with one GPU (amdgpu, busy 37 %) whose clients are
// process 100 (two descriptors of one client, 1.5 ms of GPU time) and process 200
// (client 2, 4 ms), and process 300 without a DRM descriptor.
#pragma once

#include "Platform/Files/tests/TempTree.hpp"

namespace calvane::fixtures {

inline void writeDRMFixture(const TempTree& tree) {
    tree.write("sys/devices/pci0000:00/0000:03:00.0/gpu_busy_percent", "37\n");
    tree.link("sys/devices/pci0000:00/0000:03:00.0/driver", "../../../bus/pci/drivers/amdgpu");
    for (const char* node : {"card0", "renderD128"}) {
        tree.link(std::string("sys/class/drm/") + node + "/device", "../../../devices/pci0000:00/0000:03:00.0");
    }
    tree.mkdir("sys/class/drm/card0-DP-1");
    tree.write("sys/class/drm/version", "drm 1.1.0\n");

    tree.write("proc/100/comm", "game\n");
    tree.link("proc/100/fd/5", "/dev/dri/renderD128");
    tree.link("proc/100/fd/6", "/dev/dri/renderD128");
    const std::string client1 =
        "pos:\t0\nflags:\t02100002\ndrm-driver:\tamdgpu\ndrm-client-id:\t1\n"
        "drm-engine-gfx:\t1000000 ns\ndrm-engine-compute:\t500000 ns\ndrm-engine-capacity-gfx:\t2\n";
    tree.write("proc/100/fdinfo/5", client1);
    tree.write("proc/100/fdinfo/6", client1);
    tree.write("proc/200/comm", "compositor\n");
    tree.link("proc/200/fd/3", "/dev/dri/card0");
    tree.write("proc/200/fdinfo/3", "drm-driver:\tamdgpu\ndrm-client-id:\t2\ndrm-engine-gfx:\t4000000 ns\n");
    tree.link("proc/300/fd/1", "/dev/null");
    tree.write("proc/300/fdinfo/1", "pos:\t0\n");
}

}  // namespace calvane::fixtures
