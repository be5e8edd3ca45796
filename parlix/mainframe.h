// The main frame: the program's one device connection for its whole run, its four documents,
// the colours and the terminal font, the setup commands of the File menu, and the window
// arrangement saved into the default setup file when the program closes.
#pragma once

#include "parlix/commandload.h"
#include "parlix/displays/displaylink.h"
#include "parlix/documents.h"
#include "parlix/keyboardstate.h"
#include "parlix/session.h"
#include "parlix/setupio.h"
#include "parlix/views.h"
#include "platform/ui/docview.h"
#include "platform/ui/fonts.h"

#include <memory>
#include <string>
#include <vector>

class QLabel;

class CMainFrame;
// The program's main frame, or null while there is none.
CMainFrame* GetMainFrame();

class CMainFrame : public ui::MdiFrame, public ISetupPart {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Opens the device and builds the bars; false (after the box) when the device did not open.
    bool Create();
    // Colours, font, the four windows and the default setup of the current folder.
    void InitialiseSession();

    CParlixSession& Session() { return m_session; }
    ZkStatus SendString(const std::wstring& text, bool bFromTerminal) {
        return m_session.Pipeline().SendString(text, bFromTerminal);
    }
    CParlixDoc* ChatDoc() const { return m_pChatDoc; }
    CStoreDoc* StoreDoc() const { return m_pStoreDoc; }
    CDispDoc* DispDoc() const { return m_pDispDoc; }
    CNumDoc* NumDoc() const { return m_pNumDoc; }
    const std::wstring& SetupPath() const { return m_setupPath; }
    const std::wstring& DefaultSetupPath() const { return m_defaultSetupPath; }
    const ui::LogFont& TerminalFont() const { return m_font; }

    // Ctrl+Break asks a long drawing to stop: true, with the alert sound, while this window is
    // the active one and the key is held; where the desktop cannot tell what is held, when it
    // was pressed since the last ask.
    bool UserAbort();
    // The keyboard the frame asks (the desktop's unless a test gives another).
    void UseKeyboardState(std::unique_ptr<CKeyboardState> keyboard);
    // The status bar's lock indicators as the keyboard tells them.
    void UpdateLockIndicators();

    // A file that loads is followed by the automatic command load.
    void LoadSetup(const std::wstring& path);
    void SaveSetup(const std::wstring& path, bool bCreate);
    void SaveToNode(CResNode& app) override;
    void LoadFromNode(CResNode& app) override;

protected:
    bool OnClose() override;
    // The keys of every window: the lock indicators follow them, Ctrl+Break is noted.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Loads the commands of the string store's lines that are not built in and reports them in
    // the terminal; false when none loaded (nothing is reported then).
    bool AutoLoadCommands();
    void ShowDeviceError(const std::wstring& text, int32_t code);
    void SetFontOfDocuments(const ui::LogFont& font);
    void UseMenuOf(int templateId);
    SetupParts Parts();
    void OnSaveSetup();
    // The chosen file, or empty.
    std::wstring OnSaveSetupAs();
    void OnLoadSetup();
    void OnSetColours();
    void OnChooseFont();
    void OnAbout();

    std::unique_ptr<INotifier> m_notifier;  // the connection's boxes
    CParlixSession m_session;
    // The displays' way to the device, held back while the terminal's traffic waits.
    std::unique_ptr<CDisplayLink> m_displayLink;
    CParlixDoc* m_pChatDoc = nullptr;
    CDispDoc* m_pDispDoc = nullptr;
    CStoreDoc* m_pStoreDoc = nullptr;
    CNumDoc* m_pNumDoc = nullptr;
    ui::LogFont m_font;
    std::wstring m_setupPath;
    // Where the default setup is read at start and written at close, wherever the file
    // dialogs have been since.
    std::wstring m_defaultSetupPath;
    int m_menuShown = 0;
    std::unique_ptr<CKeyboardState> m_keyboard;
    bool m_bBreakPressed = false;  // since the last UserAbort
    struct LockIndicator {
        CKeyboardState::Lock lock;
        int id;  // its text and tool tip
        QLabel* label;
    };
    std::vector<LockIndicator> m_lockIndicators;
};
