// A minimal host side for the device tests: sends text, reads replies and serves every block
// request against its eight transfer areas, as a transport and a driver would together.
#pragma once

#include <unistd.h>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "sim/device/device.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zsim::test {

struct Host {
    std::array<std::vector<uint8_t>, 8> areas;
    std::vector<BlockRequest> requests;  // every request seen, in order
    std::vector<std::vector<uint8_t>> headers;

    // Sends the text and pumps until the device has nothing more to say; returns the replies.
    std::string send(Device& d, const std::string& text) {
        EXPECT_EQ(d.write(text), text.size());
        return pump(d);
    }

    // Flash work takes platform time: the clock jumps over it, and the pump goes on once the
    // device's timer has ended it and said so (its result line calls the output listener).
    std::string pump(Device& d) {
        std::string replies = pumpNow(d);
        if (!d.flashWorking()) return replies;
        std::mutex m;
        std::condition_variable news;
        d.setOutputListener([&] {
            std::lock_guard lock(m);
            news.notify_all();
        });
        while (d.flashWorking()) {
            zclock::Clock::instance().advance(10'000'000);
            std::unique_lock lock(m);
            if (!news.wait_for(lock, std::chrono::seconds(30), [&] { return !d.flashWorking(); })) {
                ADD_FAILURE() << "the flash work did not end within 30 s of the clock passing it";
                break;
            }
            lock.unlock();
            replies += pumpNow(d);
        }
        d.setOutputListener(nullptr);
        return replies;
    }

    std::string pumpNow(Device& d) {
        std::string replies;
        for (;;) {
            replies += d.readAll();
            auto r = d.takeRequest();
            if (!r) break;
            requests.push_back(*r);
            headers.push_back(r->header());
            std::vector<uint8_t>& area = areas[r->area];
            if (uint64_t{r->offset} + r->length > area.size()) {
                d.abortBlock();  // what a driver does with a request outside the area
                continue;
            }
            uint8_t* p = area.data() + r->offset;
            while (d.blockRunning()) {
                size_t n = r->toDevice() ? d.blockWrite(p, d.blockRemaining()) : d.blockRead(p, d.blockRemaining());
                if (n == 0) return replies;  // stalled: the test decides what happens next
                p += n;
            }
        }
        return replies;
    }
};

inline DeviceDesc desc(Model model, int subType = 0, int number = 1) {
    DeviceDesc d;
    d.number = number;
    d.model = model;
    d.subType = subType;
    return d;
}

// Every test process keeps its device state in a folder of its own.
class StateDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_dir = std::filesystem::temp_directory_path() / ("simdevice-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("ZELK_STATE_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZELK_STATE_DIR");
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
};

}  // namespace zsim::test
