// The numeric edits in a dialog of their own and on the first page of a property sheet, with
// the focus moved by keys and clicks: every case runs on both.
#include "parlix/displays/vexedit.h"

#include "platform/ui/messages.h"
#include "platform/ui/notifier.h"
#include "platform/ui/wizard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// With OK and Cancel of its own for a dialog; a page has the sheet's buttons.
ui::DialogTemplate Entries(bool buttons) {
    ui::DialogTemplate t;
    t.caption = "Entries";
    t.cx = 160;
    t.cy = 80;
    // The tests count on Tab going from 1001 to 1002. The check box is there as a control that
    // does not answer the validation message.
    t.controls = {
        {ui::IDC_STATIC, ui::Kind::GroupBox, "Values", 4, 4, 96, 72},
        {1001, ui::Kind::Edit, "", 10, 16, 60, 12},
        {1002, ui::Kind::Edit, "", 10, 32, 60, 12},
        {1003, ui::Kind::CheckBox, "Other", 10, 47, 60, 10},
        {1004, ui::Kind::Edit, "", 10, 60, 60, 12},
    };
    if (buttons) {
        t.controls.push_back({ui::IDOK, ui::Kind::Button, "OK", 106, 6, 50, 14, ui::kDefault});
        t.controls.push_back({ui::IDCANCEL, ui::Kind::Button, "Cancel", 106, 24, 50, 14});
    }
    return t;
}

// What both hosts keep: a real value 0..10 (5), a whole one 0..10 (7), a name, and what the
// host was told.
template <class Host>
class WithEntries : public Host {
public:
    template <class... Args>
    explicit WithEntries(Args&&... args) : Host(std::forward<Args>(args)...) {
        // The low 16 bits of wParam carry the control's id and the high 16 its code. The answer
        // matters for VEXN_BADKEY: -1 keeps the edit from beeping, while the initial 0 lets it
        // beep.
        commands.On(WM_COMMAND, [this](uintptr_t wParam, intptr_t) -> intptr_t {
            notifications.emplace_back(int(wParam & 0xFFFF), uint16_t(wParam >> 16));
            return (wParam >> 16) == VEXN_BADKEY ? badKeyAnswer : 0;
        });
    }
    // Attaching sets the value to the lower bound and clears integer mode, so SetIntegerMode and
    // SetValue have to follow AttachToItem or their effect is lost.
    void AttachEntries() {
        real.AttachToItem(1001, this, 0, 10);
        real.SetValue(5);
        whole.AttachToItem(1002, this, 0, 10);
        whole.SetIntegerMode();
        whole.SetValue(7);
        name.AttachToItem(1004, this);
    }
    CVexEdit real;
    CVexEdit whole;
    CFStrEdit name;
    int oks = 0;
    intptr_t badKeyAnswer = 0;
    std::vector<std::pair<int, uint16_t>> notifications;
    ui::MessageHandlers commands{this};
};

// Through the base's own initialisation.
class EntriesDlg : public WithEntries<CVexDlg> {
public:
    EntriesDlg() : WithEntries(Entries(true), nullptr) {}

protected:
    void OnInitDialog() override {
        CVexDlg::OnInitDialog();
        AttachEntries();
    }
    void OnValidOK() override {
        ++oks;
        CVexDlg::OnValidOK();
    }
};

class EntriesPage : public WithEntries<CVexPage> {
public:
    // Attaching here needs the page's controls to exist as soon as its base is constructed,
    // because Attach refuses an id for which it finds no line edit.
    EntriesPage() : WithEntries(Entries(false)) { AttachEntries(); }
    bool OnKillActive() override {
        // The base decides whether the page may be left; a refused attempt must not count, so that
        // oks means the same here as in the dialog.
        const bool left = CVexPage::OnKillActive();
        oks += left ? 1 : 0;
        return left;
    }
};

// The dialog: OK and Cancel are its own.
struct DialogHost {
    EntriesDlg dialog;
    EntriesDlg& Entries() { return dialog; }
    QWidget& Window() { return dialog; }
    QPushButton* Ok() { return dialog.ItemAs<QPushButton>(ui::IDOK); }
    QPushButton* Cancel() { return dialog.ItemAs<QPushButton>(ui::IDCANCEL); }
    bool Open() const { return dialog.isVisible(); }
    bool Accepted() const { return dialog.result() == ui::IDOK; }
    bool Cancelled() const { return dialog.result() == ui::IDCANCEL; }
};

// The page: Next leaves it for a second page, Cancel closes the sheet.
struct PageHost {
    // The member initialisers have run by now, so page already points to the page that goes in
    // first, at index 0.
    PageHost() {
        sheet.AddPage(page);
        // The leading :: is needed because the member function Entries() hides the free function
        // that builds the template.
        sheet.AddPage(new ui::WizardPage(::Entries(false)));
    }
    ui::WizardSheet sheet{QStringLiteral("Entries")};
    EntriesPage* page = new EntriesPage;
    EntriesPage& Entries() { return *page; }
    QWidget& Window() { return sheet; }
    QPushButton* Ok() { return sheet.Button(ui::ID_WIZNEXT); }
    QPushButton* Cancel() { return sheet.Button(ui::IDCANCEL); }
    // The sheet stays visible when Next succeeds, so visibility alone would not tell that the
    // first page was left.
    bool Open() const { return sheet.isVisible() && sheet.GetActiveIndex() == 0; }
    bool Accepted() const { return sheet.GetActiveIndex() == 1; }
    bool Cancelled() const { return !sheet.isVisible() && sheet.result() == ui::IDCANCEL; }
};

template <class Host>
class VexEditTest : public testing::Test {
protected:
    // Without an active window no widget has the focus, and the focus checks below would fail for
    // the wrong reason; the assertion stops the case here instead.
    void SetUp() override {
        host.Window().show();
        host.Window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.Window()));
    }
    QLineEdit* Edit(int id) { return host.Entries().template ItemAs<QLineEdit>(id); }
    // Types into an edit as a paste would: the key filter does not see it.
    void Enter(int id, const QString& text) {
        // Taking the focus first makes the edit that had it check its own text, which may post a
        // rejection before this one is filled in.
        Edit(id)->setFocus();
        Edit(id)->setText(text);
    }
    void LeaveByTab() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();  // the posted rejection
    }
    // The order of these members matters: the recorder is in place before the host is built, and
    // it outlives the host, since members are destroyed in reverse.
    ui::RecordingNotifier notifier;
    ui::ScopedNotifier use{notifier};
    Host host;
};

using Hosts = testing::Types<DialogHost, PageHost>;
TYPED_TEST_SUITE(VexEditTest, Hosts);

TYPED_TEST(VexEditTest, ShowsItsValueCompactly) {
    auto& dialog = this->host.Entries();
    EXPECT_EQ(this->Edit(1001)->text(), "5");
    EXPECT_EQ(this->Edit(1002)->text(), "7");
    EXPECT_DOUBLE_EQ(dialog.whole.GetValue(), 7.1);  // truncates to the number shown
    dialog.whole.SetRangeAndValue(-5, 5);            // clamped: a change the dialog hears of
    EXPECT_EQ(this->Edit(1002)->text(), "5");
    // SetValue itself sends no notice, so the list compared at the end gains nothing from this
    // call or from the clamped one below.
    dialog.whole.SetValue(-3);
    EXPECT_DOUBLE_EQ(dialog.whole.GetValue(), -3.1);
    // False reports that 12.9999 was clamped to 10 and not stored as given.
    EXPECT_FALSE(dialog.real.SetValue(12.9999));
    EXPECT_EQ(this->Edit(1001)->text(), "10");
    // VEXN_CHANGED is posted, so it reaches the list once events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.notifications, (std::vector<std::pair<int, uint16_t>>{{1002, VEXN_CHANGED}}));
}

TYPED_TEST(VexEditTest, LeavingABadEntryShowsWhyAndReturnsToIt) {
    auto& dialog = this->host.Entries();
    this->Enter(1001, "12abc");
    // The focus reaches 1002 first. The posted rejection then makes the host ask 1001 to check
    // again with a box, and takes the focus back with the text selected.
    this->LeaveByTab();
    ASSERT_EQ(this->notifier.boxes.size(), 1u);
    EXPECT_EQ(this->notifier.boxes[0].text, "Numeric parsing failed");
    EXPECT_EQ(this->notifier.boxes[0].caption, "Entry rejected - bad data");
    EXPECT_TRUE(this->Edit(1001)->hasFocus());
    EXPECT_EQ(this->Edit(1001)->selectedText(), "12abc");
    // A refused text leaves the last good value alone.
    EXPECT_EQ(dialog.real.m_dValue, 5);

    this->Edit(1001)->setText("10.001");
    this->LeaveByTab();
    ASSERT_EQ(this->notifier.boxes.size(), 2u);
    EXPECT_EQ(this->notifier.boxes[1].text, "Allowed range is 0 to 10");
    EXPECT_EQ(this->notifier.boxes[1].caption, "Entry rejected - out of range");
    EXPECT_TRUE(this->Edit(1001)->hasFocus());

    // A hair beyond the bound is the bound.
    this->Edit(1001)->setText("10.0000005");
    // The range is 10 wide, so a hair is 10 / 10000000 = 0.000001. The excess of 0.0000005 is
    // below that and snaps onto 10; the earlier 0.001 was far above it.
    this->LeaveByTab();
    EXPECT_EQ(this->notifier.boxes.size(), 2u);
    EXPECT_TRUE(this->Edit(1002)->hasFocus());
    EXPECT_EQ(dialog.real.m_dValue, 10);
    EXPECT_EQ(this->Edit(1001)->text(), "10");

    // A blank field is 0.
    this->Enter(1001, "");
    // The 0 is accepted because it lies within 0..10; a range without 0 would refuse a blank
    // field.
    this->LeaveByTab();
    EXPECT_EQ(dialog.real.m_dValue, 0);
    EXPECT_EQ(this->Edit(1001)->text(), "0");
    EXPECT_TRUE(this->notifier.beeps.empty());
}

TYPED_TEST(VexEditTest, TwoBadEntriesDoNotTakeTurnsInBoxes) {
    // Set without the focus, so this bad text is not checked until the focus comes and goes.
    this->Edit(1002)->setText("x");
    this->Enter(1001, "y");
    this->LeaveByTab();
    // Returning the focus to the first one takes it from the second, which says nothing then.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    // The host is busy while it moves the focus back, and a busy host makes the edit losing the
    // focus skip its check. Otherwise 1002 would post a rejection of its own and the two would
    // alternate.
    EXPECT_EQ(this->notifier.boxes.size(), 1u);
    EXPECT_TRUE(this->Edit(1001)->hasFocus());
}

TYPED_TEST(VexEditTest, CancelClosesOverABadEntryWithoutABox) {
    auto& dialog = this->host.Entries();
    this->Enter(1001, "x");
    // On the dialog, Cancel is exempted by its id and by the busy flag set at the press. On the
    // page it belongs to the sheet, outside the page, and a move there is not checked.
    QTest::mouseClick(this->host.Cancel(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(this->notifier.boxes.empty());
    EXPECT_FALSE(this->host.Open());
    EXPECT_TRUE(this->host.Cancelled());
    EXPECT_EQ(dialog.real.m_dValue, 5);
}

TYPED_TEST(VexEditTest, OkReportsTheFirstBadEntryInTabOrderOnly) {
    auto& dialog = this->host.Entries();
    // When the next line moves the focus to 1002, a rejection of 99 is posted with the current
    // count of checks.
    this->Enter(1001, "99");
    this->Enter(1002, "x");  // the focus leaves this one for OK
    // The check behind OK raises the count before it shows its box, so the rejections already
    // queued are out of date when they arrive and add no second box.
    QTest::mouseClick(this->host.Ok(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(this->notifier.boxes.size(), 1u);
    EXPECT_EQ(this->notifier.boxes[0].text, "Allowed range is 0 to 10");
    EXPECT_TRUE(this->Edit(1001)->hasFocus());
    EXPECT_EQ(this->Edit(1001)->selectedText(), "99");
    EXPECT_TRUE(this->host.Open());
    EXPECT_EQ(dialog.oks, 0);

    this->Edit(1001)->setText("3");
    this->Edit(1002)->setText("4");
    // The text of Return is a control character, which the key filter lets through, so the key can
    // get as far as the default button.
    QTest::keyClick(this->Edit(1001), Qt::Key_Return);  // the default button
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_TRUE(this->host.Accepted());
    // The check behind OK also adopts what it accepts, so both values are stored though the focus
    // never left 1001 by a key or click.
    EXPECT_EQ(dialog.real.m_dValue, 3);
    EXPECT_EQ(dialog.whole.m_dValue, 4);
}

TYPED_TEST(VexEditTest, RefusedKeysBeepUnlessTheDialogSilencesThem) {
    auto& dialog = this->host.Entries();
    this->Edit(1002)->setFocus();
    // A key is judged on the text without its selection, so with the whole text selected the first
    // "-" is taken as if the field were empty.
    this->Edit(1002)->selectAll();
    QTest::keyClicks(this->Edit(1002), "-1.5e2x");
    // Refused here are ".", "e" and "x", one beep for each. The filter does not look at the range:
    // -152 can be typed although 0 is the lower bound.
    EXPECT_EQ(this->Edit(1002)->text(), "-152");  // integer mode: digits and one "-"
    EXPECT_EQ(this->notifier.beeps.size(), 3u);
    EXPECT_EQ(this->notifier.beeps[0], ui::MB_SIMPLEBEEP);

    this->Edit(1001)->setFocus();
    this->Edit(1001)->selectAll();
    QTest::keyClicks(this->Edit(1001), "-1.5e-2.e-");
    // The second "-" passes because an exponent letter is already there. The next ".", "e" and "-"
    // are each one too many, which brings the beeps from 3 to 6.
    EXPECT_EQ(this->Edit(1001)->text(), "-1.5e-2");
    EXPECT_EQ(this->notifier.beeps.size(), 6u);

    dialog.badKeyAnswer = -1;
    QTest::keyClick(this->Edit(1001), Qt::Key_X);
    EXPECT_EQ(this->notifier.beeps.size(), 6u);
    // VEXN_BADKEY is sent, not posted, since its answer is needed at once; it is in the list
    // without processing events.
    EXPECT_EQ(dialog.notifications.back(), (std::pair<int, uint16_t>{1001, VEXN_BADKEY}));
}

TYPED_TEST(VexEditTest, NoBoxWhileAnotherApplicationIsInFront) {
    auto& dialog = this->host.Entries();
    this->Enter(1001, "x");
    // The signal is emitted by hand, as the test cannot bring another application to the front;
    // the host's handler turns it into the busy state.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(dialog.IsBusy());
    QApplication::setActiveWindow(nullptr);  // the focus goes to no window of the program
    // The message carries the current count, so the busy state is what makes the host drop it.
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 1001, dialog.Rounds());
    QCoreApplication::processEvents();
    EXPECT_TRUE(this->notifier.boxes.empty());

    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(dialog.IsBusy());
    // The dropped message does not come back by itself: after the return to the front a new one
    // has to be posted.
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 1001, dialog.Rounds());
    ui::PostMessage(&dialog, WM_VEXEDIT_REJECTED, 4711, dialog.Rounds());  // no such control
    QCoreApplication::processEvents();
    ASSERT_EQ(this->notifier.boxes.size(), 1u);
    EXPECT_EQ(this->notifier.boxes[0].text, "Numeric parsing failed");
}

TYPED_TEST(VexEditTest, OtherControlsPassTheValidation) {
    auto& dialog = this->host.Entries();
    // A control that does not know the message leaves the result at 0. The host takes
    // WM_VEXEDIT_REJECTED alone as a refusal, so this passes.
    EXPECT_EQ(ui::SendMessage(dialog.Item(1003), WM_VEXEDIT_VALIDATE, 1), 0);
    EXPECT_EQ(ui::SendMessage(this->Edit(1001), WM_VEXEDIT_VALIDATE, 1), 1);
    this->Edit(1002)->setText("11");
    EXPECT_EQ(ui::SendMessage(this->Edit(1002), WM_VEXEDIT_VALIDATE, 0), WM_VEXEDIT_REJECTED);
    EXPECT_TRUE(this->notifier.boxes.empty());  // wParam 0: silent
    CVexEdit missing;
    // Attach looks for a line edit under the id, and a check box is none, so nothing is attached.
    EXPECT_FALSE(missing.AttachToItem(1003, &dialog, 0, 1));  // not an edit
    EXPECT_FALSE(missing.AttachToItem(999, &dialog, 0, 1));
}

TYPED_TEST(VexEditTest, TheNameEditTakesOnlyTheCharactersOfAName) {
    auto& dialog = this->host.Entries();
    QLineEdit* name = this->Edit(1004);
    name->setFocus();
    QTest::keyClicks(name, "Ab9_#@\\x-y z.");
    // The refused ones are "-", the blank and ".", which makes three beeps.
    EXPECT_EQ(name->text(), "Ab9_#@\\xyz");
    EXPECT_EQ(this->notifier.beeps.size(), 3u);
    // Backspace arrives as a character too, and the name filter lists it among those it accepts.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(name->text(), "Ab9_#@\\xy");
    dialog.badKeyAnswer = -1;
    QTest::keyClick(name, Qt::Key_Minus);
    EXPECT_EQ(this->notifier.beeps.size(), 3u) << "the host silenced it";
    EXPECT_EQ(dialog.notifications.back(), (std::pair<int, uint16_t>{1004, VEXN_BADKEY}));
    // The name edit's filter handles key presses alone, so the message goes unanswered.
    EXPECT_EQ(ui::SendMessage(name, WM_VEXEDIT_VALIDATE, 1), 0) << "not a numeric edit";
}

}  // namespace
