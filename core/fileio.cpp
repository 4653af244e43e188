// The part of the file layer that is the same on every system: the simulated full disk of the tests.
#include "core/fileio.h"

#include <atomic>

namespace core {

namespace {

std::atomic<int64_t> g_disk_left{-1};

} // namespace

void SimulateDiskFull(int64_t bytesLeft) { g_disk_left.store(bytesLeft < 0 ? -1 : bytesLeft); }

int64_t DiskRoomFor(int64_t count)
{
    int64_t left = g_disk_left.load();
    for (;;) {
        if (left < 0)
            return count;
        const int64_t room = count < left ? count : left;
        if (g_disk_left.compare_exchange_weak(left, left - room))
            return room;
    }
}

} // namespace core
