/*
 * Walks a three-page WizardSheet by clicking its own buttons and checks which page is current,
 * which buttons show and what result the sheet closes with. Each Page retitles the sheet and shows
 * or hides Back and Next from OnSetActive, so the checks after a click also prove that this hook
 * ran. The tests call show() rather than DoModal: showEvent still activates the first page, and
 * the calls return at once.
 */
#include "platform/ui/wizard.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ui {
namespace {

const DialogTemplate kPage = {
    .caption = "",
    .cx = 200,
    .cy = 100,
    .controls = {{1002, Kind::Static, "", 18, 9, 160, 11, kCentre}, {1006, Kind::Button, "Zelk test", 130, 80, 50, 14}},
};

class Page : public WizardPage {
public:
    explicit Page(int number) : WizardPage(kPage), number(number) {}
    bool OnSetActive() override {
        ++activations;
        Sheet()->SetTitle(QStringLiteral("Page %1").arg(number));
        // The sheet keeps whatever the page before chose, so each page sets both buttons;
        // otherwise Next, hidden on page 3, would stay hidden after Back to page 2.
        Sheet()->Button(ID_WIZBACK)->setVisible(number != 1);
        Sheet()->Button(ID_WIZNEXT)->setVisible(number != 3);
        return true;
    }
    bool OnKillActive() override { return !holdOn; }
    int number;
    int activations = 0;
    bool holdOn = false;
};

struct Sheet : WizardSheet {
    Sheet() : WizardSheet("Sheet") {
        // AddPage hands the page to the sheet's stacked widget, so Qt deletes it; this vector only
        // points to it.
        for (int n = 1; n <= 3; ++n) AddPage(pages.emplace_back(new Page(n)));
        Button(IDCANCEL)->setText("Quit");
    }
    std::vector<Page*> pages;
};

TEST(WizardSheetTest, BackAndNextWalkThePagesTheProgramShapes) {
    Sheet sheet;
    sheet.show();
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.windowTitle(), "Page 1");
    EXPECT_TRUE(sheet.Button(ID_WIZBACK)->isHidden());
    EXPECT_EQ(sheet.Button(IDCANCEL)->text(), "Quit");
    EXPECT_TRUE(sheet.Button(ID_WIZFINISH)->isHidden());

    QTest::mouseClick(sheet.Button(ID_WIZNEXT), Qt::LeftButton);
    QTest::mouseClick(sheet.Button(ID_WIZNEXT), Qt::LeftButton);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_TRUE(sheet.Button(ID_WIZNEXT)->isHidden());
    EXPECT_FALSE(sheet.SetActivePage(3));  // past the last page: nothing happens
    EXPECT_EQ(sheet.GetActiveIndex(), 2);

    QTest::mouseClick(sheet.Button(ID_WIZBACK), Qt::LeftButton);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    sheet.pages[1]->holdOn = true;  // a page that will not be left
    QTest::mouseClick(sheet.Button(ID_WIZNEXT), Qt::LeftButton);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    sheet.pages[1]->holdOn = false;
    EXPECT_TRUE(sheet.SetActivePage(sheet.GetActiveIndex() + 1));
    // Page 3 was entered by the second Next click and again just now; the click that page 2
    // refused never reached its OnSetActive.
    EXPECT_EQ(sheet.pages[2]->activations, 2);

    QTest::mouseClick(sheet.Button(IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), IDCANCEL);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(WizardSheetTest, FinishTakesNextsPlaceWhenAsked) {
    Sheet sheet;
    sheet.show();
    sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    EXPECT_TRUE(sheet.Button(ID_WIZNEXT)->isHidden());
    EXPECT_FALSE(sheet.Button(ID_WIZFINISH)->isHidden());
    EXPECT_TRUE(sheet.Button(ID_WIZFINISH)->isEnabled());
    sheet.SetWizardButtons(PSWIZB_DISABLEDFINISH);
    EXPECT_FALSE(sheet.Button(ID_WIZFINISH)->isEnabled());
    // Each call sets Back, Next and Finish afresh, so leaving out PSWIZB_BACK disables the Back
    // that the first call enabled.
    EXPECT_FALSE(sheet.Button(ID_WIZBACK)->isEnabled());
    sheet.SetWizardButtons(PSWIZB_FINISH);
    QTest::mouseClick(sheet.Button(ID_WIZFINISH), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), ID_WIZFINISH);
}

}  // namespace
}  // namespace ui
