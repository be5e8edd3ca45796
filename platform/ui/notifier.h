// Message boxes with the Win32 button sets, flags and results, and beeps, behind one
// process-wide notifier: real boxes in the programs, a recorder in tests.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

class QMessageBox;
class QWidget;

namespace ui {

// Button sets.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
// Icons; each also names the sound of a beep.
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
// Default button.
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFMASK = 0xF00;
// The plain beep of MessageBeep(-1).
constexpr uint32_t MB_SIMPLEBEEP = 0xFFFFFFFF;

// Results (also the ids of the buttons).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The results of a button set in order, and the one its default-button flags choose.
std::vector<int> ButtonsOf(uint32_t type);
int DefaultResult(uint32_t type);

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the box and returns the result of the button chosen.
    virtual int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) = 0;
    virtual void MessageBeep(uint32_t type) = 0;
};

// QMessageBox and the desktop's bell.
class DesktopNotifier : public Notifier {
public:
    int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) override;
    void MessageBeep(uint32_t type) override;
};

// The box a DesktopNotifier shows, built but not run (the caller owns it).
QMessageBox* BuildMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type);

// Keeps every box and beep; answers each box with the next scripted answer, or with its default
// result when none is left.
class RecordingNotifier : public Notifier {
public:
    struct Box {
        QString text;
        QString caption;
        uint32_t type;
    };
    int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) override;
    void MessageBeep(uint32_t type) override { beeps.push_back(type); }
    void Answer(int result) { answers_.push_back(result); }

    std::vector<Box> boxes;
    std::vector<uint32_t> beeps;

private:
    std::deque<int> answers_;
};

// The notifier in use (a DesktopNotifier unless replaced).
Notifier& CurrentNotifier();

// Puts a notifier in use for its lifetime, then the one before it again.
class ScopedNotifier {
public:
    explicit ScopedNotifier(Notifier& notifier);
    ~ScopedNotifier();
    ScopedNotifier(const ScopedNotifier&) = delete;
    ScopedNotifier& operator=(const ScopedNotifier&) = delete;

private:
    Notifier* previous_;
};

// Through the current notifier. The application's box has the application's name as caption.
int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type = MB_OK);
int AfxMessageBox(const QString& text, uint32_t type = MB_OK);
void MessageBeep(uint32_t type = MB_OK);

// The wait cursor while it lives.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace ui
