// The string store's window and the device dialogs on the offscreen platform, over the library,
// the USB driver and the simulated device: lines stored, sent, copied and pasted through the
// real clipboard, kept in the setup file with the automatic command load that follows it, the
// terminal's Load Commands, and the three dialogs.
#include "commands/catalogue.h"
#include "parlix/devicequeries.h"
#include "parlix/dialogs.h"
#include "parlix/programhelp.h"
#include "parlix/resources.h"
#include "parlix/tests/frame_fixture.h"
#include "platform/ui/help.h"

#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMimeData>
#include <QPushButton>

using namespace parlix;

namespace {

// Runs the whole frame with a device open. Lines() reads the document and Listed() the window, so
// comparing the two shows whether the view follows the store.
class StoreTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Leaves SetUp when the start failed; the lookup below needs the model code of an open
        // device.
        ASSERT_NO_FATAL_FAILURE(StartActive());
        // A model missing from the table makes at() throw, which fails the test here instead of
        // leaving an empty extension to spoil the expected messages later.
        const std::string extension = zcommands::kExtensions.at(frame->Session().Config().GetModelCode());
        m_extension = QString::fromStdString(extension);
    }
    CStoreDoc* Store() const { return frame->StoreDoc(); }
    // The cast is unchecked: the store must have a view, and its first one must be a CStoreView.
    CStoreView* View() const { return static_cast<CStoreView*>(Store()->Views().front()); }
    QStringList Lines() const {
        QStringList lines;
        for (int i = 0; i < Store()->GetSize(); ++i) lines << QString::fromStdWString(Store()->GetString(i));
        return lines;
    }
    QStringList Listed() const {
        QStringList items;
        for (int i = 0; i < View()->List()->count(); ++i) items << View()->List()->item(i)->text();
        return items;
    }
    bool Enabled(int id) const { return frame->Router().Query(id).Enabled(); }
    // Replies come from the device some time after the send, so the text is waited for. The whole
    // terminal is compared: a test either clears it first or repeats the earlier text in what it
    // expects.
    bool Shows(const QString& text) {
        return Eventually([&] { return TerminalText() == text; });
    }
    // The revision the device's command list gives a name, empty when it lists none.
    std::wstring Revision(const wchar_t* name) {
        // Asks the device again on every call, so a load made just before is seen. This goes over
        // the session's own connection, which must be open.
        CConnectionLines device(frame->Session().Config().GetHand());
        return FindCommandRevision(device, name).revision;
    }

    // The ending of this model's command files, as it appears in the messages about files that are
    // missing.
    QString m_extension;
};

TEST_F(StoreTest, StoredLinesAreListedSelectedAndSent) {
    Terminal()->setFocus();
    for (const char* line : {"MEMTOP,?", "ERR", "adc,1"}) {
        // Emptied before each line, so that Alt+T finds only the line just typed.
        Terminal()->clear();
        QTest::keyClicks(Terminal(), line);
        QTest::keyClick(Terminal(), Qt::Key_T, Qt::AltModifier);
    }
    // The store sorts without regard to case: "adc,1" was added last and comes first, though by
    // character code its small "a" would put it behind "MEMTOP,?".
    EXPECT_EQ(Lines(), (QStringList{"adc,1", "ERR", "MEMTOP,?"}));
    EXPECT_EQ(Listed(), Lines());
    EXPECT_EQ(View()->List()->currentRow(), 0) << "the line added last is selected";
    // Equality ignores case as well, so this replaces "adc,1" with the new spelling and the store
    // still holds three lines.
    Store()->AddString(L"ADC,1");
    EXPECT_EQ(Lines(), (QStringList{"ADC,1", "ERR", "MEMTOP,?"})) << "one of each, the last one wins";

    Terminal()->clear();
    QListWidget* list = View()->List();
    // The rectangle is in coordinates of the viewport, so the mouse events have to go to the
    // viewport and not to the list itself.
    const QPoint onErr = list->visualItemRect(list->item(1)).center();
    // The single click only selects the line. The double click sends it, and the one echo with one
    // reply below shows that it went out once.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onErr);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onErr);
    EXPECT_TRUE(Shows("ERR\n0 0\n")) << TerminalText().toStdString();

    Activate(Store());
    list->setCurrentRow(2);
    // The key goes to whichever widget has the focus, as a user's would, so Activate must come
    // first. The reply 33554432 is 32 times 1048576, the 32 megabytes that the information dialog
    // names.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(Shows("ERR\n0 0\nMEMTOP,?\n33554432\n")) << TerminalText().toStdString();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Lines(), (QStringList{"ADC,1", "ERR"}));
    EXPECT_EQ(list->currentRow(), 0) << "after a delete the first line is selected";
    // Clear All asks first; No (also the default answer) keeps every line.
    boxes.Answer(ui::IDNO);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Delete all 2 strings of the string store?");
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2);
    EXPECT_EQ(Lines(), (QStringList{"ADC,1", "ERR"}));
    // No answer is set this time, so the box takes its default button. MB_DEFBUTTON2 makes that
    // the second one, which is No in a Yes/No box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Lines(), (QStringList{"ADC,1", "ERR"})) << "the default answer is No";
    boxes.Answer(ui::IDYES);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(list->count(), 0);
    // One box for each Ctrl+A, whatever the answer was.
    EXPECT_EQ(boxes.boxes.size(), 3u);
}

TEST_F(StoreTest, CommandsAreEnabledByTheSelectionAndTheStore) {
    Activate(Store());
    for (int id : {ID_SEND_STORED, ID_EDIT_COPY, ID_EDIT_CLEAR, ID_EDIT_CLEAR_ALL}) EXPECT_FALSE(Enabled(id)) << id;
    Store()->AddString(L"ERR");
    for (int id : {ID_SEND_STORED, ID_EDIT_COPY, ID_EDIT_CLEAR, ID_EDIT_CLEAR_ALL}) EXPECT_TRUE(Enabled(id)) << id;
    // Row -1 takes the selection away but leaves the line in the store. Sending, copying and
    // deleting need a selected line; Clear All needs only a store that is not empty.
    View()->List()->setCurrentRow(-1);
    for (int id : {ID_SEND_STORED, ID_EDIT_COPY, ID_EDIT_CLEAR}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(ID_EDIT_CLEAR_ALL));
    // Execute refuses a disabled command and returns false, so a caller that does not query first
    // cannot delete anything either.
    EXPECT_FALSE(frame->Router().Execute(ID_EDIT_CLEAR)) << "nothing selected, nothing deleted";
    EXPECT_EQ(Store()->GetSize(), 1);
    // The clipboard may still hold something from before, so both states are set explicitly.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(Enabled(ID_EDIT_PASTE));
    QApplication::clipboard()->setText("ERR");
    EXPECT_TRUE(Enabled(ID_EDIT_PASTE));
    // The device commands of the File menu have their dialogs.
    for (int id : {ID_LOAD_COMMAND, ID_DEVICE_INFO, ID_REVISION_LEVEL}) EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(StoreTest, CopyAndPasteThroughTheClipboard) {
    Activate(Store());
    // The doubled backslashes are C++ escapes: the line holds \C, \T and \n as two characters
    // each. They are copied as they stand, since the echo is expanded only when a line is sent.
    Store()->AddString(L"TIMER2,R;'>Timer: \\C at \\T ms\\n");
    ASSERT_TRUE(frame->Router().Execute(ID_EDIT_COPY));
    EXPECT_EQ(QApplication::clipboard()->text(), "TIMER2,R;'>Timer: \\C at \\T ms\\n");

    QApplication::clipboard()->setText("ADC,1;\nERR;");
    ASSERT_TRUE(frame->Router().Execute(ID_EDIT_PASTE));
    EXPECT_EQ(Lines(), (QStringList{"ADC,1;\nERR;", "TIMER2,R;'>Timer: \\C at \\T ms\\n"}))
        << "one line, its line end kept";
    EXPECT_EQ(View()->List()->currentRow(), 0);

    // The null character is joined as a QChar because a literal would end at it. The tab and the
    // control character before it are kept, and "after" is dropped.
    QApplication::clipboard()->setText(QString("DIG,O,1\t\x01;") + QChar(u'\0') + "after");
    ASSERT_TRUE(frame->Router().Execute(ID_EDIT_PASTE));
    EXPECT_EQ(Lines().at(1), QString("DIG,O,1\t\x01;")) << "the text ends at its terminator";
    // Here the terminator comes first, which leaves an empty text. The command still counts as
    // executed, but the store keeps its three lines.
    QApplication::clipboard()->setText(QString(QChar(u'\0')) + "X");
    ASSERT_TRUE(frame->Router().Execute(ID_EDIT_PASTE));
    EXPECT_EQ(Store()->GetSize(), 3) << "an empty text is not stored";
    EXPECT_TRUE(boxes.boxes.empty());
}

// A pasted line too long for the device stays in the store; sending it says why it did not go.
TEST_F(StoreTest, OverlongLineIsKeptAndItsSendFailureShown) {
    QString line;
    // 70 times 4 characters make a line of 280.
    for (int i = 0; i < 70; ++i) line += "ERR;";
    QApplication::clipboard()->setText(line);
    Activate(Store());
    ASSERT_TRUE(frame->Router().Execute(ID_EDIT_PASTE));
    ASSERT_TRUE(frame->Router().Execute(ID_SEND_STORED));
    // The line is echoed before the failure is known. Only the start is compared, as the reason
    // that follows is the library's text.
    EXPECT_TRUE(TerminalText().startsWith(line + "\nFailure sending text to Zelk. ")) << TerminalText().toStdString();
    EXPECT_EQ(Lines(), QStringList{line});
    Terminal()->clear();
    // Sent as from the terminal, so there is no echo. Had the device taken any "ERR;" of the long
    // line, more than this one reply would show.
    frame->SendString(L"ERR", true);
    EXPECT_TRUE(Shows("0 0\n")) << "nothing of the long line reached the device";
}

// The store is kept in the setup file; loading a file loads the commands its lines use.
TEST_F(StoreTest, StoreRoundTripsThroughTheSetupFileAndLoadsItsCommands) {
    // Line ends, a tab, a control character and the characters special to XML must all survive the
    // file. ADCMEM and MEMDAC are the two names that the device does not have yet.
    const QStringList lines{"ADCMEM,P;", "ADC,1;\r\nERR;", "DIG,O,1\t'\x01<&\">", "MEMDAC,0,1;'>\\C\\n"};
    for (const QString& line : lines) Store()->AddString(line.toStdWString());
    // Taken from the store and not from `lines`, because the store has sorted them.
    const QStringList stored = Lines();
    const std::wstring named = WorkFile("store.PXCF").wstring();
    frame->SaveSetup(named, true);
    // Called on the document directly, so no question is asked. What the store holds after the
    // load can then only come from the file.
    Store()->ClearAll();
    EXPECT_EQ(Revision(L"ADCMEM"), L"") << "not loaded yet";

    frame->LoadSetup(named);
    EXPECT_EQ(Lines(), stored);
    EXPECT_EQ(Listed(), stored);
    EXPECT_EQ(TerminalText(), "2 commands sent successfully to the Zelk.\nADCMEM, MEMDAC. \n");
    EXPECT_EQ(Revision(L"ADCMEM"), L"2.31");
    EXPECT_EQ(Revision(L"MEMDAC"), L"2.03");
    EXPECT_TRUE(boxes.boxes.empty());

    // The loaded command answers the stored line.
    Terminal()->clear();
    // The comma sorts before "M", so "ADC,1" is row 0 and this line row 1. The assertion stops the
    // test before a wrong line is sent.
    ASSERT_EQ(Lines().at(1), "ADCMEM,P;");
    View()->List()->setCurrentRow(1);
    View()->SendSelected();
    EXPECT_TRUE(Shows("ADCMEM,P;\n0\n")) << TerminalText().toStdString();
}

TEST_F(StoreTest, NamesThatDoNotLoadAreSaidInOneBox) {
    // One name for each outcome: NOFILE has no command file, ERR is built in and needs none,
    // LONGNAMES has 9 characters where 7 are allowed, and MEMDAC loads although the others fail.
    Store()->AddString(L"NOFILE,1;ERR;LONGNAMES;MEMDAC;");
    const std::wstring named = WorkFile("bad.PXCF").wstring();
    frame->SaveSetup(named, true);
    frame->LoadSetup(named);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The names come sorted, not in the order of the line, and the one that is too long is refused
    // for its length, without a word about a file.
    EXPECT_EQ(boxes.boxes[0].text, "Could not load:\n\nLONGNAMES (longer than 7 characters)\nNOFILE (NOFILE" +
                                       m_extension + " could not be opened or is missing)");
    EXPECT_EQ(boxes.boxes[0].caption, "Loading configuration commands");
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONWARNING);
    EXPECT_EQ(TerminalText(), "1 commands sent successfully to the Zelk.\nMEMDAC. \n");
}

TEST_F(StoreTest, TerminalLoadsTheCommandsOfItsLine) {
    Terminal()->setFocus();
    QTest::keyClicks(Terminal(), "ERR;ADC,1");
    EXPECT_FALSE(frame->Router().Query(ID_LOAD_COMMANDS).Enabled()) << "only built-in names";
    Terminal()->clear();
    // Three names but two loads: ADCBST is loaded as ADCMEM, and 12ADCBST adds no entry to the
    // report.
    QTest::keyClicks(Terminal(), "MEMDAC,1; ADCBST;12ADCBST");
    ASSERT_TRUE(frame->Router().Query(ID_LOAD_COMMANDS).Enabled());
    ASSERT_TRUE(frame->Router().Execute(ID_LOAD_COMMANDS));
    // The report goes to the end of the text, on a line of its own after the line.
    EXPECT_EQ(TerminalText(),
              "MEMDAC,1; ADCBST;12ADCBST\n2 commands sent successfully to the Zelk.\nADCMEM, MEMDAC. \n");
    EXPECT_EQ(Revision(L"ADCMEM"), L"2.31") << "ADCBST alone stands for ADCMEM";
    // The device lists the command under the name ADCMEM only.
    EXPECT_EQ(Revision(L"ADCBST"), L"");
}

// ---- The device dialogs ----------------------------------------------------------------------

TEST_F(StoreTest, LoadCommandDialog) {
    CLoadCmdDlg typed(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    typed.show();
    auto* edit = typed.ItemAs<QLineEdit>(CLoadCmdDlg::kEditId);
    ASSERT_NE(edit, nullptr);
    // 25 characters are typed and the field keeps the first 20, so the digits end at 5.
    QTest::keyClicks(edit, "MEMDAC, ADCMEM 1234567890");
    EXPECT_EQ(edit->text(), "MEMDAC, ADCMEM 12345") << "20 characters at most";
    // The spaces around the text do not count, and the comma separates two names that are both
    // loaded.
    edit->setText(" MEMDAC,ADCMEM ");
    QTest::mouseClick(typed.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    EXPECT_EQ(typed.result(), ui::IDOK);
    EXPECT_EQ(Revision(L"MEMDAC"), L"2.03");
    EXPECT_EQ(Revision(L"ADCMEM"), L"2.31");
    EXPECT_TRUE(boxes.boxes.empty()) << "a load that works says nothing";

    CLoadCmdDlg missing(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    missing.show();
    missing.SetText(CLoadCmdDlg::kEditId, "NOFILE");
    QTest::mouseClick(missing.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    // A failed load ends with IDCANCEL although OK was pressed, so the result tells whether the
    // commands were loaded.
    EXPECT_EQ(missing.result(), ui::IDCANCEL);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Load of command failed!\n NOFILE" + m_extension + " could not be opened or is missing");
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONWARNING);

    CLoadCmdDlg blank(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    blank.show();
    // Only spaces means nothing to load, which counts as success: the dialog closes with IDOK and
    // the box count stays at the one from before.
    blank.SetText(CLoadCmdDlg::kEditId, "   ");
    QTest::mouseClick(blank.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    EXPECT_EQ(blank.result(), ui::IDOK);
    EXPECT_FALSE(blank.isVisible());
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(TerminalText().isEmpty()) << "the terminal is not told";
}

TEST_F(StoreTest, AutoLoadButton) {
    CLoadCmdDlg none(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    none.show();
    // Typed on purpose: the button takes its names from the store alone and must ignore this
    // field.
    none.SetText(CLoadCmdDlg::kEditId, "MEMDAC");
    QTest::mouseClick(none.ItemAs<QPushButton>(CLoadCmdDlg::kAutoLoadId), Qt::LeftButton);
    EXPECT_EQ(none.result(), ui::IDCANCEL) << "an empty store names nothing to load";
    EXPECT_FALSE(none.isVisible());
    EXPECT_EQ(Revision(L"MEMDAC"), L"") << "the typed text is not loaded";
    EXPECT_TRUE(TerminalText().isEmpty());

    // ADCBST stands for ADCMEM and ERR is built in, so one command is loaded. Unlike a load by OK,
    // this one reports to the terminal.
    Store()->AddString(L"ADCBST,I;ERR;");
    CLoadCmdDlg some(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    some.show();
    QTest::mouseClick(some.ItemAs<QPushButton>(CLoadCmdDlg::kAutoLoadId), Qt::LeftButton);
    EXPECT_EQ(some.result(), ui::IDOK);
    EXPECT_EQ(TerminalText(), "1 commands sent successfully to the Zelk.\nADCMEM. \n");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(StoreTest, InformationDialog) {
    CInfoDlg info(frame->Session().Config(), frame.get());
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
    // The same facts are read from the device a second time and composed apart from the dialog, to
    // compare with what it shows.
    const DeviceInfoLines lines = ComposeInfoLines(ReadDeviceFacts(frame->Session().Config()));
    EXPECT_EQ(info.Text(CInfoDlg::kDriverId).toStdWString(), frame->Session().Config().DriverRevisionText());
    EXPECT_EQ(info.Text(CInfoDlg::kTypeId), "Zelk type      : BravaZelk-3");
    EXPECT_EQ(info.Text(CInfoDlg::kMonitorId), "Monitor version: 7.31 Switch: 0x02 Rotary: 1")
        << "the version of the command list's RESET line";
    EXPECT_EQ(info.Text(CInfoDlg::kMemoryId), "32 megabytes base memory");
    EXPECT_EQ(info.Text(CInfoDlg::kMemoryId).toStdWString(), lines.memory);
}

TEST_F(StoreTest, RevisionLevelDialog) {
    CLevelDlg level(frame->Session().Config(), frame.get());
    level.show();
    auto* edit = level.ItemAs<QLineEdit>(CLevelDlg::kEditId);
    // With an empty field, Find neither searches nor complains.
    QTest::mouseClick(level.ItemAs<QPushButton>(CLevelDlg::kFindId), Qt::LeftButton);
    EXPECT_EQ(level.Text(CLevelDlg::kLabelId), "Zelk Command Level") << "no name: the label only";
    EXPECT_TRUE(boxes.boxes.empty());

    // Loaded past the dialogs, so that the device's list has a line for MEMDAC to find.
    ASSERT_EQ(LoadCommandList(frame->Session().Config().GetHand(), L"MEMDAC"), ZK_OK);
    edit->setText("MEMDAC");
    QTest::keyClick(edit, Qt::Key_Return);  // Find is the default button
    EXPECT_EQ(level.Text(CLevelDlg::kLabelId), "2.03");
    EXPECT_TRUE(level.isVisible());

    // "MEM" begins MEMDAC and MEMTOP, but only a whole name counts. The failed search also takes
    // the earlier "2.03" off the label.
    edit->setText("MEM");
    QTest::mouseClick(level.ItemAs<QPushButton>(CLevelDlg::kFindId), Qt::LeftButton);
    EXPECT_EQ(level.Text(CLevelDlg::kLabelId), "Zelk Command Level");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "MEM was not found in Zelk!\n");
    EXPECT_EQ(boxes.boxes[0].caption, "No Revision");
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONWARNING);

    // A search that stopped before the end of the list would miss this name.
    edit->setText("RESET");
    QTest::mouseClick(level.ItemAs<QPushButton>(CLevelDlg::kFindId), Qt::LeftButton);
    EXPECT_EQ(level.Text(CLevelDlg::kLabelId), "7.31") << "the list's last line";
}

}  // namespace

// The tests' program folder has no help page: each dialog's Help button says so, as F1 does.
TEST_F(StoreTest, HelpButtonsOpenTheHelp) {
    CLoadCmdDlg load(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    CInfoDlg info(frame->Session().Config(), frame.get());
    CLevelDlg level(frame->Session().Config(), frame.get());
    // The dialogs are of three classes, so the list's type names the base they share.
    for (ui::Dialog* dialog : std::initializer_list<ui::Dialog*>{&load, &info, &level}) {
        // Emptied for each dialog, so that the count below speaks of this one alone.
        boxes.boxes.clear();
        dialog->show();
        QTest::mouseClick(dialog->ItemAs<QPushButton>(ID_HELP), Qt::LeftButton);
        ASSERT_EQ(boxes.boxes.size(), 1u) << dialog->windowTitle().toStdString();
        // Only the end is compared, because the folder in front of it depends on where the tests
        // run.
        EXPECT_TRUE(boxes.boxes[0].text.endsWith("Parlix32.html is not there.")) << boxes.boxes[0].text.toStdString();
        EXPECT_TRUE(dialog->isVisible()) << "help leaves the dialog open";
        dialog->hide();
    }
}

TEST(HelpFailure, SaysWhatFailed) {
    const QString page = QStringLiteral("/opt/zelk/Parlix32.html");
    EXPECT_EQ(HelpFailureText(ui::SE_ERR_FNF, page), "The help file /opt/zelk/Parlix32.html is not there.");
    EXPECT_EQ(HelpFailureText(ui::SE_ERR_PNF, page), "The help file /opt/zelk/Parlix32.html is not there.");
    // Here the page exists but nothing is set up to open it, so the text must not say that the
    // file is missing.
    for (int result : {ui::SE_ERR_NOASSOC, ui::SE_ERR_ASSOCINCOMPLETE}) {
        const QString text = HelpFailureText(result, page);
        EXPECT_TRUE(text.startsWith("The help file /opt/zelk/Parlix32.html is there, but")) << text.toStdString();
        EXPECT_TRUE(text.contains("no program that opens web pages")) << text.toStdString();
    }
    EXPECT_EQ(HelpFailureText(ui::SE_ERR_ACCESSDENIED, page), "The help file /opt/zelk/Parlix32.html may not be read.");
    // SE_ERR_OOM has no text of its own and shows the general one, which carries the number, here
    // 8.
    EXPECT_EQ(HelpFailureText(ui::SE_ERR_OOM, page),
              "The help file /opt/zelk/Parlix32.html could not be opened (error 8).");
}
