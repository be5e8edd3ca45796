/*
 * Covers messages identified by registered names and their delivery between widgets. Handlers are
 * attached to a widget by id; a sent message returns the handler's result at once, while a posted
 * one waits for the event loop.
 */
#include "platform/ui/messages.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(RegisteredMessageTest, OneIdPerNameFromC000) {
    uint32_t dialog = RegisterWindowMessage("MFCAXIS_DIALOG");
    uint32_t cursor = RegisterWindowMessage("MFCAXIS_CURSOR");
    EXPECT_GE(dialog, kFirstRegisteredMessage);
    EXPECT_GE(cursor, kFirstRegisteredMessage);
    EXPECT_NE(dialog, cursor);
    // Names are compared without case, and an empty name gets 0, which is no message id.
    EXPECT_EQ(RegisterWindowMessage("mfcaxis_dialog"), dialog);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(RegisteredMessageTest, SentAndPostedBetweenTwoWindows) {
    uint32_t notify = RegisterWindowMessage("MFCAXIS_LBUTUP");
    uint32_t dialog = RegisterWindowMessage("MFCAXIS_DIALOG");
    QWidget view;
    // The child reports to its parent, passing its own address as the second argument so that the
    // handler can tell who sent it.
    auto* axis = new QWidget(&view);
    MessageHandlers handlers(&view);
    std::vector<std::pair<uintptr_t, intptr_t>> got;
    handlers.On(notify, [&](uintptr_t code, intptr_t from) {
        got.emplace_back(code, from);
        return intptr_t{1};
    });
    handlers.On(dialog, [&](uintptr_t zone, intptr_t) {
        got.emplace_back(zone, 0);
        return intptr_t{0};
    });
    auto from = reinterpret_cast<intptr_t>(axis);
    // The 1 is the handler's own return value, handed back by the send.
    EXPECT_EQ(SendMessage(axis->parentWidget(), notify, 4, from), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<uintptr_t, intptr_t>{4, from}));

    PostMessage(&view, dialog, 2);
    EXPECT_EQ(got.size(), 1u);  // not before the event loop runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 2; }, 5000)) << "posted message never arrived";
    EXPECT_EQ(got[1].first, 2u);

    // A message is not passed up to the parent: without a handler on the target itself the result
    // is 0.
    EXPECT_EQ(SendMessage(axis, notify, 4, from), 0);  // the axis itself has no handler
}

}  // namespace
}  // namespace ui
