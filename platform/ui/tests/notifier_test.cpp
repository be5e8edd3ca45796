/*
 * Checks message boxes at three levels: the button set and default worked out from the type flags,
 * the recorder that answers for other tests, and the real desktop box. The free functions go to
 * whichever notifier is current, and a scoped object swaps in the recorder and puts the former one
 * back.
 */
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace ui {
namespace {

// The flags decide both the order of the buttons and which is the default. MB_YESNO with
// MB_DEFBUTTON2 picks the second of Yes and No, so IDNO, and a default beyond the last button
// falls back to the first.
TEST(NotifierTest, ButtonSetsAndTheirDefaults) {
    struct Case {
        uint32_t type;
        std::vector<int> buttons;
        int byDefault;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, {IDRETRY, IDCANCEL}, IDRETRY},  // no third button
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ButtonsOf(c.type), c.buttons) << c.type;
        EXPECT_EQ(DefaultResult(c.type), c.byDefault) << c.type;
        std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "text", "caption", c.type));
        EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size())) << c.type;
    }
    std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "Stop?", "Zelk State", MB_YESNO | MB_ICONWARNING));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), "Zelk State");
    EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::Yes);
}

TEST(NotifierTest, TheRecorderKeepsBoxesAndBeepsAndAnswersAsScripted) {
    RecordingNotifier recorder;
    {
        ScopedNotifier use(recorder);
        // Queues one answer, which the first box uses up.
        recorder.Answer(IDNO);
        EXPECT_EQ(MessageBox(nullptr, "Calibration interrupted; write what we have?", "Exit", MB_YESNO), IDNO);
        EXPECT_EQ(MessageBox(nullptr, "Again?", "Exit", MB_YESNO), IDYES);  // no answer left: the default
        EXPECT_EQ(AfxMessageBox("Cannot continue, error opening Zelk"), IDOK);
        MessageBeep(MB_ICONWARNING);
        MessageBeep(MB_SIMPLEBEEP);
    }
    ASSERT_EQ(recorder.boxes.size(), 3u);
    EXPECT_EQ(recorder.boxes[0].caption, "Exit");
    EXPECT_EQ(recorder.boxes[0].type, MB_YESNO);
    EXPECT_EQ(recorder.boxes[2].caption, "UiTests");  // the application's name
    EXPECT_EQ(recorder.beeps, (std::vector<uint32_t>{MB_ICONWARNING, MB_SIMPLEBEEP}));
    // Compared as addresses, once the inner block has ended and restored the previous notifier.
    EXPECT_EQ(&CurrentNotifier() == &recorder, false);  // back to the desktop's
}

TEST(NotifierTest, TheDesktopBoxAnswersWithTheButtonClicked) {
    // Click No on the box once it is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The dialog is found, so polling ends before the click closes it.
            poll.stop();
            box->button(QMessageBox::No)->click();
        }
    });
    // Started before the call below, which blocks until a button is clicked.
    poll.start(10);
    DesktopNotifier desktop;
    EXPECT_EQ(desktop.MessageBox(nullptr, "Write the trims?", "ADC Trim", MB_YESNOCANCEL), IDNO);
}

}  // namespace
}  // namespace ui
