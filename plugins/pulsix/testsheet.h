// The wizard of the event and clock tests: CTestPropSheet opens the device and holds the pages
// each model gets; CTestPageOne describes one test and starts its dialog with "Zelk test".
#pragma once

#include "plugins/pulsix/cabling.h"
#include "plugins/pulsix/testconfig.h"

#include "plugins/connection_boxes.h"

#include "platform/ui/wizard.h"

#include <memory>
#include <vector>

namespace pulsix {

struct PageTexts {
    int page = 0;  // the test, 1 to 6
    int introId = 0, footerId = 0, titleId = 0;
};

// 1, 2, 3, 4, then 5 on a standard model 0 that has the 4 MHz test point, then 6.
std::vector<PageTexts> WizardPages(int32_t type, bool fourMHzPage);

class CTestPropSheet;
class CTestDlg;

class CTestPageOne : public ui::WizardPage {
public:
    explicit CTestPageOne(QWidget* parent = nullptr);

    void SetPageTexts(const PageTexts& texts) { m_texts = texts; }
    int Page() const { return m_texts.page; }
    int TitleId() const { return m_texts.titleId; }

    bool OnSetActive() override;
    bool OnWizardFinish() override;
    void OnZelkTest();
    // The page's test dialog over the sheet, its technician at hand; "Zelk test" runs it modally.
    std::unique_ptr<CTestDlg> MakeTestDialog();

private:
    CTestPropSheet* Parent() const;

    PageTexts m_texts;
};

class CTestPropSheet : public ui::WizardSheet {
public:
    // Opens the device; on failure says so and adds no page.
    CTestPropSheet(int captionId, QWidget* parent);
    ~CTestPropSheet() override;

    TConfigZelk* GetConfig() { return &m_config; }
    bool IsOpen() const { return m_config.IsOpen(); }
    // The scripted technician at a simulated device's bench; null at any other.
    Technician* GetTechnician() const { return m_technician.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ConnectionBoxes m_boxes;
    TConfigZelk m_config;
    std::unique_ptr<Technician> m_technician;
};

// What each page's title line shows after the device's name.
extern const char* const kVersionText;

}  // namespace pulsix
