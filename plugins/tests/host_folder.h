// What a test of built plug-ins through the host's loader starts from: a folder of its own that
// the loader searches, the plug-in files copied into it, and the machine description the
// plug-ins' wizards open their device on.
#pragma once

#include <gtest/gtest.h>

#include "probe/pluginhost.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class PluginHostFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-plugin-host-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        std::filesystem::create_directories(m_dir / "bin");
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
        m_host.SetExaminer(ZELK_PLUGIN_EXAMINER);
    }
    // Another host (a frame's) searches the same folder, with the built examiner.
    void PointAtFolder(probe::PluginHost& host) {
        host.SetFolder([this] { return m_dir / "bin"; });
        host.SetExaminer(ZELK_PLUGIN_EXAMINER);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    void AddPlugin(const char* built, const char* fileName) {
        std::filesystem::copy_file(built, m_dir / "bin" / fileName);
    }
    void Machine(const std::string& device) {
        const std::filesystem::path machine = m_dir / "machine.xml";
        std::ofstream(machine) << "<machine>" << device << "</machine>\n";
        setenv("ZELK_MACHINE", machine.c_str(), 1);
    }
    // Triggers a Tests menu item and quits the wizard it runs modally over `owner`; the wizard's
    // title, empty when none showed.
    static QString RunAndQuitWizard(QAction* item, QWidget* owner) {
        QString seen;
        QTimer quit;
        quit.setInterval(20);
        QObject::connect(&quit, &QTimer::timeout, [&] {
            if (auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = sheet->windowTitle();
                EXPECT_EQ(sheet->parentWidget(), owner);
                sheet->reject();
            }
        });
        quit.start();
        item->trigger();
        return seen;
    }
    std::filesystem::path m_dir;
    probe::PluginHost m_host{[this] { return m_dir / "bin"; }};
};
