#include "platform/ui/help.h"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ui {
namespace {

// Needs to be a QObject with a slot, since QDesktopServices calls its handler by method name.
class Opener : public QObject {
    Q_OBJECT

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

public:
    std::vector<QUrl> opened;
};

// Stands in for the desktop's browser and help viewer.
struct Desktop {
    Desktop() {
        for (const char* scheme : {"file", "https"}) QDesktopServices::setUrlHandler(scheme, &opener, "Open");
    }
    // Runs before the opener member is destroyed, so no scheme is left pointing at a dead object.
    ~Desktop() {
        for (const char* scheme : {"file", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    Opener opener;
};

TEST(HelpTest, OpensTheHtmlPageThatStandsForTheHelpFile) {
    Desktop desktop;
    QTemporaryDir dir;
    QFile page(dir.filePath("ZelkProbe32.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // The page is found although the case differs. Results above 32 mean success, as with
    // ShellExecute.
    EXPECT_GT(OpenHelp(dir.path().toStdString(), "ZELKPROBE32.CHM"), 32);
    ASSERT_EQ(desktop.opener.opened.size(), 1u);
    EXPECT_EQ(desktop.opener.opened[0].toLocalFile(), page.fileName());

    // A missing file and a missing folder give different codes, and neither opens anything, so the
    // final count is 2.
    EXPECT_EQ(OpenHelp(dir.path().toStdString(), "Parlix32.chm"), SE_ERR_FNF);
    EXPECT_EQ(OpenHelp(dir.filePath("gone").toStdString(), "Parlix32.chm"), SE_ERR_PNF);
    EXPECT_GT(ShellOpen(QUrl("https://example.org/")), 32);
    EXPECT_EQ(desktop.opener.opened.size(), 2u);
}

}  // namespace
}  // namespace ui

#include "help_test.moc"
