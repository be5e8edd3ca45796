// The wizard of the DAC and ADC tests: CTestPropSheet opens the device and holds the pages each
// model gets; CTestPageOne describes one test and starts its dialog with "Zelk test".
#pragma once

#include "plugins/outvolt/pages.h"
#include "plugins/outvolt/testconfig.h"

#include "platform/ui/wizard.h"
#include "plugins/connection_boxes.h"

#include <array>
#include <memory>

namespace outvolt {

class CTestPropSheet;
class Technician;

class CTestPageOne : public ui::WizardPage {
public:
    explicit CTestPageOne(QWidget* parent = nullptr);

    void SetPageTexts(int page, int introId, int footerId, int titleId);
    int Page() const { return m_nPage; }
    int TitleId() const { return m_nTitleId; }

    bool OnSetActive() override;
    bool OnWizardFinish() override;
    void OnZelkTest();
    void OnChange();

private:
    CTestPropSheet* Parent() const;
    QString Instructions() const;

    int m_nPage = 0;
    int m_nSuffixId;
    int m_nIntroId = 0, m_nFooterId = 0, m_nTitleId = 0;
};

class CTestPropSheet : public ui::WizardSheet {
public:
    // Opens the device; on failure says so and adds no page.
    CTestPropSheet(int captionId, QWidget* parent);
    ~CTestPropSheet() override;

    void SetVoltageRange(bool b10V);
    TConfigZelk* GetConfig() { return &m_config; }
    int16_t GetHand() const { return m_config.GetHand(); }
    PageContext Context() const;
    // Who serves the test dialogs' bench requests: the one set (tests), else the scripted
    // technician of the device's simulated bench when its description has one, else none (a
    // person reads the prompts).
    void SetTechnician(Technician* technician) { m_technician = technician; }
    Technician* GetTechnician() const { return m_technician ? m_technician : m_benchTechnician.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ConnectionBoxes m_boxes;
    TConfigZelk m_config;
    std::array<CTestPageOne*, 9> m_page{};
    Technician* m_technician = nullptr;
    std::unique_ptr<Technician> m_benchTechnician;  // over the bench's control link
};

// The version and build shown in each page's title line.
extern const char* const kVersionText;

}  // namespace outvolt
