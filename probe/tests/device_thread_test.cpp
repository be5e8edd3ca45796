// The device thread: work runs off the window's thread, its window calls and its completion on
// it, in order; Finish waits for work without an event loop.
#include "probe/device_thread.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

TEST(DeviceThreadTest, WorkRunsElsewhereAndItsWindowCallsAndCompletionRunOnTheWindowsThread) {
    DeviceThread device;
    QThread* window = QThread::currentThread();
    std::vector<std::string> steps;  // touched on the window's thread only
    QThread* workThread = nullptr;
    int answer = 0;
    device.Run(
        [&] {
            workThread = QThread::currentThread();
            EXPECT_EQ(DeviceThread::Current(), &device);
            DeviceThread::OnGui([&] {
                EXPECT_EQ(QThread::currentThread(), window);
                steps.push_back("call");
            });
            answer = DeviceThread::OnGui([&] { return 42; });
        },
        [&] {
            EXPECT_EQ(QThread::currentThread(), window);
            steps.push_back("done");
        });
    EXPECT_TRUE(device.Busy());
    // Nothing starts while work is in hand.
    bool second = false;
    device.Run([&] { second = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.Busy(); }, 30000));
    EXPECT_NE(workThread, window);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(steps, (std::vector<std::string>{"call", "done"}));
    EXPECT_FALSE(second);
    // Off a device thread a window call runs at once.
    EXPECT_EQ(DeviceThread::Current(), nullptr);
    EXPECT_EQ(DeviceThread::OnGui([] { return 7; }), 7);
}

TEST(DeviceThreadTest, FinishRunsTheWindowCallsAndTheCompletionsOfWorkThatCompletionsStart) {
    DeviceThread device;
    std::vector<int> order;
    device.Run([&] { DeviceThread::OnGui([&] { order.push_back(1); }); },
               [&] {
                   order.push_back(2);
                   device.Run([&] { DeviceThread::OnGui([&] { order.push_back(3); }); }, [&] { order.push_back(4); });
               });
    // No event loop runs here: Finish delivers what the work hands over.
    device.Finish();
    EXPECT_FALSE(device.Busy());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    // What was posted for the window meanwhile finds nothing left to do.
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 4u);
}

}  // namespace
