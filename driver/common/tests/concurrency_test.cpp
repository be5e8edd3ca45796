// Several threads issue requests on one open device while the device's side feeds characters and
// circular blocks; nothing is lost, nothing is counted twice.
#include "test_transport.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zdrvtest {
namespace {

using namespace nt;
using namespace zdrv;

using ConcurrencyTest = DriverTest;

TEST_P(ConcurrencyTest, RequestsWhileTheDeviceFeedsCharactersAndBlocks) {
    // One block goes out for every 320 / 40 = 8 lines. Together the blocks bring 4000 bytes
    // through an area of 1000, so space must be freed and reused for the test to end.
    constexpr int kLines = 320, kBlocks = 40, kBlock = 100;
    std::vector<uint8_t> circular(1000), plain(512);
    ASSERT_EQ(SetArea(2, circular.data(), circular.size(), CTL_SET_CIRCULAR, 1), ZK_OK);

    // Shared between threads, hence atomic. `badBlocks` counts wrong bytes in blocks as well as
    // foreign characters in the output.
    std::atomic<int> linesRead{0}, badLines{0}, sent{0}, drained{0}, freed{0}, badBlocks{0};
    std::atomic<bool> feeding{true}, draining{true};
    // Every loop gives up at the deadline, so a lost character or block fails with the counts
    // below instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

    // Every block request has to start and finish before the device goes on (a held one starts
    // when the consumer frees room).
    size_t requested = 0;
    auto waitIdle = [&] {
        // An idle device alone proves nothing, since a held request isn't active either. Comparing
        // the number started with the number requested keeps the feeder here until the held block
        // has run too.
        while ((device().started().size() < requested || Control(CTL_TRANSFER_ACTIVE).i16(2) != 0) && !late()) {
            device().FinishTransfer();
            std::this_thread::yield();
        }
    };
    std::thread feeder([&] {
        for (int i = 0; i < kLines; ++i) {
            while (Control(CTL_INPUT_COUNT).i16(2) > 200 && !late()) std::this_thread::yield();
            std::string line = "line" + std::to_string(1000 + i) + "\r";
            device().DeliverCharacters({line.begin(), line.end()});
            if (i % (kLines / kBlocks) == 0) {
                // Type 8 for area 2, offset 0, and length 100 in the two-byte form.
                device().SendRequest({0x28, 0x00, 0x80, kBlock});
                ++requested;
                waitIdle();
            }
        }
        // Set after the last block has ended; the writers and the area thread stop on it.
        feeding = false;
    });
    auto reader = [&] {
        while (linesRead < kLines && !late()) {
            // Count and read are two requests, so the other reader may take the line in between. A
            // failed read is therefore just tried again.
            if (Control(CTL_LINE_COUNT).i16(2) == 0) {
                std::this_thread::yield();
                continue;
            }
            Result r = Control(CTL_GET_LINE, {}, 24);
            if (r.zk() != ZK_OK) continue;
            std::string text(reinterpret_cast<const char*>(r.out.data() + 2));
            // "line1000" has eight characters once the carriage return is gone. Order isn't
            // checked, as two readers share the lines.
            if (text.size() != 8 || text.rfind("line", 0) != 0) ++badLines;
            ++linesRead;
        }
    };
    auto writer = [&] {
        std::string cmd = "cmd;";
        while (feeding) {
            // A refused string adds nothing, so `sent` counts what the driver accepted and must
            // equal what is drained.
            if (Control(CTL_SEND_STRING, {cmd.begin(), cmd.end()}).zk() == ZK_OK) sent += 4;
        }
    };
    std::thread drainer([&] {
        // Output is empty when the space is back at its full value, which is 256 for the USB
        // driver and 255 for the card.
        while ((draining || Control(CTL_OUTPUT_SPACE).i16(2) != (usb() ? 256 : 255)) && !late()) {
            for (uint8_t c : device().DrainOutput()) {
                if (c != 'c' && c != 'm' && c != 'd' && c != ';') ++badBlocks;
                ++drained;
            }
            std::this_thread::yield();
        }
    });
    std::thread consumer([&] {
        while (freed < kBlocks * kBlock && !late()) {
            std::vector<uint32_t> first = CircBlock(CTL_GET_CIRCULAR_BLOCK, 2);
            if (first[2] == 0) {
                std::this_thread::yield();
                continue;
            }
            // Neighbouring blocks merge, so the first one may be longer than 100 bytes, but it
            // never runs past the area's end.
            for (uint32_t i = 0; i < first[2]; ++i) badBlocks += circular[first[1] + i] != 0xA5;
            // Spoiling one byte exposes a block that is handed out twice. It has to happen before
            // the release, after which the device may write there again.
            circular.at(first[1]) = 0;  // consumed
            if (CircBlock(CTL_FREE_CIRCULAR_BLOCK, 2, first[1], first[2])[0] == 0) freed += first[2];
        }
    });
    // Locks and unlocks an unrelated area all the time, to disturb the others; the statuses don't
    // matter.
    std::thread areas([&] {
        while (feeding) {
            SetArea(5, plain.data(), plain.size());
            UnsetArea(5);
        }
    });
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    std::thread writers[] = {std::thread(writer), std::thread(writer)};

    feeder.join();
    for (std::thread& t : readers) t.join();
    for (std::thread& t : writers) t.join();
    // Cleared after the writers are joined. Earlier, the drainer could find the output empty and
    // leave while a writer still adds to it.
    draining = false;
    drainer.join();
    consumer.join();
    areas.join();

    // Checked after the joins, because leaving the function with a joinable thread would end the
    // process.
    ASSERT_FALSE(late()) << "not done within 60 s: " << linesRead << " lines read, " << freed << " block bytes freed, "
                         << drained << " of " << sent << " characters drained";
    EXPECT_EQ(linesRead, kLines);
    EXPECT_EQ(badLines, 0);
    EXPECT_EQ(drained, sent);
    EXPECT_EQ(freed, kBlocks * kBlock);
    EXPECT_EQ(badBlocks, 0);
    EXPECT_EQ(device().started().size(), static_cast<size_t>(kBlocks));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ConcurrencyTest, ::testing::Values(kUsb, kCard), VariantName);

}  // namespace
}  // namespace zdrvtest
