// The numeric edits in a dialog of their own, with the focus moved by keys and clicks.
#include "parlix/displays/vexedit.h"

#include "platform/ui/messages.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

ui::DialogTemplate Entries() {
    ui::DialogTemplate t;
    t.caption = "Entries";
    t.cx = 160;
    t.cy = 64;
    t.controls = {
        {ui::IDC_STATIC, ui::Kind::GroupBox, "Values", 4, 4, 96, 56},
        {1001, ui::Kind::Edit, "", 10, 16, 60, 12},
        {1002, ui::Kind::Edit, "", 10, 32, 60, 12},
        {1003, ui::Kind::CheckBox, "Other", 10, 47, 60, 10},
        {ui::IDOK, ui::Kind::Button, "OK", 106, 6, 50, 14, ui::kDefault},
        {ui::IDCANCEL, ui::Kind::Button, "Cancel", 106, 24, 50, 14},
    };
    return t;
}

// A real value 0..10 (5) and a whole one 0..10 (7), through the base's own initialisation.
class EntriesDlg : public CVexDlg {
public:
    EntriesDlg() : CVexDlg(Entries(), nullptr) {
        commands.On(WM_COMMAND, [this](uintptr_t wParam, intptr_t) -> intptr_t {
            notifications.emplace_back(int(wParam & 0xFFFF), uint16_t(wParam >> 16));
            return (wParam >> 16) == VEXN_BADKEY ? badKeyAnswer : 0;
        });
    }
    CVexEdit real;
    CVexEdit whole;
    int oks = 0;
    intptr_t badKeyAnswer = 0;
    std::vector<std::pair<int, uint16_t>> notifications;
    ui::MessageHandlers commands{this};

protected:
    void OnInitDialog() override {
        CVexDlg::OnInitDialog();
        real.AttachToItem(1001, this, 0, 10);
        real.SetValue(5);
        whole.AttachToItem(1002, this, 0, 10);
        whole.SetIntegerMode();
        whole.SetValue(7);
    }
    void OnValidOK() override {
        ++oks;
        CVexDlg::OnValidOK();
    }
};

class VexEditTest : public testing::Test {
protected:
    void SetUp() override {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    QLineEdit* Edit(int id) { return dialog.ItemAs<QLineEdit>(id); }
    QPushButton* Button(int id) { return dialog.ItemAs<QPushButton>(id); }
    // Types into an edit as a paste would: the key filter does not see it.
    void Enter(int id, const QString& text) {
        Edit(id)->setFocus();
        Edit(id)->setText(text);
    }
    void LeaveByTab() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();  // the posted rejection
    }
    ui::RecordingNotifier notifier;
    ui::ScopedNotifier use{notifier};
    EntriesDlg dialog;
};

TEST_F(VexEditTest, ShowsItsValueCompactly) {
    EXPECT_EQ(Edit(1001)->text(), "5");
    EXPECT_EQ(Edit(1002)->text(), "7");
    EXPECT_DOUBLE_EQ(dialog.whole.GetValue(), 7.1);  // truncates to the number shown
    dialog.whole.SetRangeAndValue(-5, 5);            // clamped: a change the dialog hears of
    EXPECT_EQ(Edit(1002)->text(), "5");
    dialog.whole.SetValue(-3);
    EXPECT_DOUBLE_EQ(dialog.whole.GetValue(), -3.1);
    EXPECT_FALSE(dialog.real.SetValue(12.9999));
    EXPECT_EQ(Edit(1001)->text(), "10");
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.notifications, (std::vector<std::pair<int, uint16_t>>{{1002, VEXN_CHANGED}}));
}

TEST_F(VexEditTest, LeavingABadEntryShowsWhyAndReturnsToIt) {
    Enter(1001, "12abc");
    LeaveByTab();
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Numeric parsing failed");
    EXPECT_EQ(notifier.boxes[0].caption, "Entry rejected - bad data");
    EXPECT_TRUE(Edit(1001)->hasFocus());
    EXPECT_EQ(Edit(1001)->selectedText(), "12abc");
    EXPECT_EQ(dialog.real.m_dValue, 5);

    Edit(1001)->setText("10.001");
    LeaveByTab();
    ASSERT_EQ(notifier.boxes.size(), 2u);
    EXPECT_EQ(notifier.boxes[1].text, "Allowed range is 0 to 10");
    EXPECT_EQ(notifier.boxes[1].caption, "Entry rejected - out of range");
    EXPECT_TRUE(Edit(1001)->hasFocus());

    // A hair beyond the bound is the bound.
    Edit(1001)->setText("10.0000005");
    LeaveByTab();
    EXPECT_EQ(notifier.boxes.size(), 2u);
    EXPECT_TRUE(Edit(1002)->hasFocus());
    EXPECT_EQ(dialog.real.m_dValue, 10);
    EXPECT_EQ(Edit(1001)->text(), "10");

    // A blank field is 0.
    Enter(1001, "");
    LeaveByTab();
    EXPECT_EQ(dialog.real.m_dValue, 0);
    EXPECT_EQ(Edit(1001)->text(), "0");
    EXPECT_TRUE(notifier.beeps.empty());
}

TEST_F(VexEditTest, TwoBadEntriesDoNotTakeTurnsInBoxes) {
    Edit(1002)->setText("x");
    Enter(1001, "y");
    LeaveByTab();
    // Returning the focus to the first one takes it from the second, which says nothing then.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    EXPECT_EQ(notifier.boxes.size(), 1u);
    EXPECT_TRUE(Edit(1001)->hasFocus());
}

TEST_F(VexEditTest, CancelClosesOverABadEntryWithoutABox) {
    Enter(1001, "x");
    QTest::mouseClick(Button(ui::IDCANCEL), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifier.boxes.empty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), ui::IDCANCEL);
    EXPECT_EQ(dialog.real.m_dValue, 5);
}

TEST_F(VexEditTest, OkReportsTheFirstBadEntryInTabOrderOnly) {
    Enter(1001, "99");
    Enter(1002, "x");  // the focus leaves this one for OK
    QTest::mouseClick(Button(ui::IDOK), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Allowed range is 0 to 10");
    EXPECT_TRUE(Edit(1001)->hasFocus());
    EXPECT_EQ(Edit(1001)->selectedText(), "99");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.oks, 0);

    Edit(1001)->setText("3");
    Edit(1002)->setText("4");
    QTest::keyClick(Edit(1001), Qt::Key_Return);  // the default button
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(dialog.real.m_dValue, 3);
    EXPECT_EQ(dialog.whole.m_dValue, 4);
}

TEST_F(VexEditTest, RefusedKeysBeepUnlessTheDialogSilencesThem) {
    Edit(1002)->setFocus();
    Edit(1002)->selectAll();
    QTest::keyClicks(Edit(1002), "-1.5e2x");
    EXPECT_EQ(Edit(1002)->text(), "-152");  // integer mode: digits and one "-"
    EXPECT_EQ(notifier.beeps.size(), 3u);
    EXPECT_EQ(notifier.beeps[0], ui::MB_SIMPLEBEEP);

    Edit(1001)->setFocus();
    Edit(1001)->selectAll();
    QTest::keyClicks(Edit(1001), "-1.5e-2.e-");
    EXPECT_EQ(Edit(1001)->text(), "-1.5e-2");
    EXPECT_EQ(notifier.beeps.size(), 6u);

    dialog.badKeyAnswer = -1;
    QTest::keyClick(Edit(1001), Qt::Key_X);
    EXPECT_EQ(notifier.beeps.size(), 6u);
    EXPECT_EQ(dialog.notifications.back(), (std::pair<int, uint16_t>{1001, VEXN_BADKEY}));
}

TEST_F(VexEditTest, NoBoxWhileAnotherApplicationIsInFront) {
    Enter(1001, "x");
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(dialog.IsBusy());
    QApplication::setActiveWindow(nullptr);  // the focus goes to no window of the program
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 1001, dialog.Rounds());
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifier.boxes.empty());

    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(dialog.IsBusy());
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 1001, dialog.Rounds());
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 4711, dialog.Rounds());  // no such control
    QCoreApplication::processEvents();
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Numeric parsing failed");
}

TEST_F(VexEditTest, OtherControlsPassTheValidation) {
    EXPECT_EQ(ui::SendMessage(dialog.Item(1003), WM_VEXEDIT_VALIDATE, 1), 0);
    EXPECT_EQ(ui::SendMessage(Edit(1001), WM_VEXEDIT_VALIDATE, 1), 1);
    Edit(1002)->setText("11");
    EXPECT_EQ(ui::SendMessage(Edit(1002), WM_VEXEDIT_VALIDATE, 0), WM_VEXEDIT_REJECTED);
    EXPECT_TRUE(notifier.boxes.empty());  // wParam 0: silent
    CVexEdit missing;
    EXPECT_FALSE(missing.AttachToItem(1003, &dialog, 0, 1));  // not an edit
    EXPECT_FALSE(missing.AttachToItem(999, &dialog, 0, 1));
}

}  // namespace
