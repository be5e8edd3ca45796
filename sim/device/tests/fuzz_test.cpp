// Random byte streams never crash or hang the interpreter (run it under the address
// sanitizer), and a transport on its own thread works the device while the host writes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

class Fuzz : public StateDirTest {};

TEST_F(Fuzz, RandomStreamsLeaveAWorkingInterpreter) {
    // Fragments of real commands mixed with noise, so that blocks and errors happen too.
    const std::vector<std::string> words{
        "ERR",       "INFO",        "S",  "36",  "CLIST", "MEMTOP", "?", "TOHOST", "TOZELK", "CLOAD", "KILL",
        "CONFIG",    "RT",          "WT", "T",   "RC",    "WB",     "2", "4",      "GAIN",   "M",     "$",
        "$FFFFFFFF", "-2147483649", "0",  "256", ",",     ";",      ";", ";",      " "};
    std::mt19937 rng(12345);
    for (const Profile& p : allProfiles()) {
        Device d(desc(p.model, p.subType));
        Host host;
        for (auto& a : host.areas) {
            a.resize(512);
            for (auto& b : a) b = static_cast<uint8_t>(rng());  // random code for CLOAD, images for WT
        }
        for (int round = 0; round < 300; ++round) {
            std::string text;
            int pieces = static_cast<int>(rng() % 40);
            for (int i = 0; i < pieces; ++i) {
                if (rng() % 3 == 0)
                    text.push_back(static_cast<char>(rng() % 256));
                else
                    text += words[rng() % words.size()];
            }
            d.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            if (rng() % 7 == 0) d.abortBlock();
            if (rng() % 11 == 0) d.reset();
            host.pump(d);
            if (d.blockRunning()) d.abortBlock();  // a stall never happens without its fault
        }
        d.reset();
        EXPECT_EQ(host.send(d, ";ERR;INFO,S,21;ERR;").substr(0, 4), "0 0\r") << p.name;
    }
}

TEST_F(Fuzz, TransportThreadServesBlocksWhileTheHostSends) {
    Device d(desc(Model::Brava3));
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13);
    d.setMemory(0, pattern);

    std::mutex m;
    std::condition_variable cv, gotReplies;
    bool ready = false;
    std::atomic<bool> stop{false};
    std::string replies;
    std::vector<uint8_t> area(4096);
    d.setOutputListener([&] {
        std::lock_guard lock(m);
        ready = true;
        cv.notify_one();
    });
    std::thread transport([&] {
        uint8_t buf[64];
        while (!stop) {
            {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return ready || stop.load(); });
                ready = false;
            }
            while (size_t n = d.readChars(buf, sizeof buf)) {
                std::lock_guard lock(m);
                replies.append(reinterpret_cast<char*>(buf), n);
                gotReplies.notify_one();
            }
            if (auto r = d.takeRequest()) {
                uint8_t* p = area.data() + r->offset;
                while (d.blockRunning()) p += d.blockRead(p, 100);
            }
        }
    });
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        std::string cmd = "TOHOST,0,4096,0;ERR;";
        size_t sent = 0;
        while (sent < cmd.size())
            sent += d.write(reinterpret_cast<const uint8_t*>(cmd.data()) + sent, cmd.size() - sent);
    }
    std::string expected;
    for (int i = 0; i < rounds; ++i) expected += "0 0\r";
    {
        // Only a guard against a hang; the replies normally take milliseconds.
        std::unique_lock lock(m);
        gotReplies.wait_for(lock, std::chrono::seconds(60), [&] { return replies.size() >= expected.size(); });
    }
    stop = true;
    transport.join();
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(area, pattern);
}

}  // namespace
}  // namespace zsim::test
