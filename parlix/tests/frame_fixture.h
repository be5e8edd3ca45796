// What the frame's tests share: a machine description and a current folder of the test's own,
// the boxes recorded, and a frame started as the program starts it.
#pragma once

#include "machine/machine.h"
#include "parlix/mainframe.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

class FrameTest : public ::testing::Test {
protected:
    static constexpr const char* kUsbDevice = R"(<device number="1" connection="usb-high" model="BRAVA3"/>)";

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = std::filesystem::temp_directory_path() / ("parlix-frame-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "state");
        std::filesystem::create_directories(m_dir / "work");
        m_previousFolder = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString((m_dir / "work").string()));
        ::setenv("ZELK_STATE_DIR", (m_dir / "state").c_str(), 1);
        ::setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    }
    void TearDown() override {
        frame.reset();
        QDir::setCurrent(m_previousFolder);
        ::unsetenv("ZELK_MACHINE");
        ::unsetenv("ZELK_STATE_DIR");
        ::unsetenv("ZelkDIR");
        std::filesystem::remove_all(m_dir);
    }
    // The machine of these devices (read once per process: one per case).
    void Machine(const std::string& devices) {
        const std::filesystem::path machine = m_dir / "machine.xml";
        std::ofstream(machine) << "<?xml version=\"1.0\"?>\n<machine>\n" << devices << "\n</machine>\n";
        ::setenv("ZELK_MACHINE", machine.c_str(), 1);
        ASSERT_EQ(zsim::currentMachine().source, machine.string()) << "run each case in a process of its own";
    }
    // Starts the program's frame; false when it did not come up.
    bool Start() {
        frame = std::make_unique<CMainFrame>();
        if (!frame->Create()) {
            frame.reset();
            return false;
        }
        frame->resize(900, 640);
        frame->InitialiseSession();
        return QTest::qWaitForWindowExposed(frame.get());
    }
    // Starts the frame on the USB device as the active window.
    void StartActive() {
        Machine(kUsbDevice);
        ASSERT_TRUE(Start());
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }
    // Makes the window of the document the active one, with the focus.
    void Activate(ui::Document* doc) {
        for (ui::ChildFrame* child : frame->Children()) {
            if (child->GetView()->GetDocument() == doc) {
                frame->MdiArea()->setActiveSubWindow(child);
                child->widget()->setFocus();
            }
        }
    }
    std::filesystem::path WorkFile(const char* name) const { return m_dir / "work" / name; }
    CParlixView* Terminal() const { return static_cast<CParlixView*>(frame->ChatDoc()->Views().front()); }
    QString TerminalText() const { return Terminal()->toPlainText(); }
    // Lets events run until the condition holds.
    static bool Eventually(const std::function<bool()>& condition, int ms = 20000) {
        return QTest::qWaitFor(condition, ms);
    }

    ui::RecordingNotifier boxes;
    ui::ScopedNotifier scoped{boxes};
    std::unique_ptr<CMainFrame> frame;
    std::filesystem::path m_dir;
    QString m_previousFolder;
};
