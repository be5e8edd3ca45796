/*
 * Builds the wizard for one device: the sheet opens it, asks WizardPages which tests its type
 * gets, and adds one page per entry. The pages share a single class and differ only in their
 * PageTexts, so SetPageTexts has to come before a page becomes active. A page reaches the device
 * and the technician through its sheet and makes a new test dialog for each press of the test
 * button. Finish closes the device; otherwise the sheet's destructor does.
 */
#include "plugins/pulsix/testsheet.h"

#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/testdlg.h"

#include "platform/ui/notifier.h"

#include <QPushButton>

namespace pulsix {

const char* const kVersionText = " Event && Clock Input Test  Version 1.17   18/Feb/2020";

// Only the low byte of the type picks the wording, while page 5 needs the whole type to be 0. Type
// 1 therefore has the standard texts but gets pages 1, 2, 3, 4 and 6 even with fourMHzPage set.
std::vector<PageTexts> WizardPages(int32_t type, bool fourMHzPage) {
    const bool standard = (static_cast<uint32_t>(type) & 0xFF) <= 1;
    std::vector<PageTexts> pages = {
        {1, standard ? 7647 : 7650, 7648, 7649},
        {2, standard ? 7660 : 7663, 7661, 7662},
        {3,
         standard    ? 7664
         : type == 4 ? 7673
                     : 7672,
         7661, 7671},
        {4, standard ? 7683 : 7682, 7661, 7681},
    };
    if (type == 0 && fourMHzPage) pages.push_back({5, 7686, 7661, 7687});
    pages.push_back({6, standard ? 7696 : 7697, 7698, 7699});
    return pages;
}

// ---- The page -----------------------------------------------------------------------------

CTestPageOne::CTestPageOne(QWidget* parent) : ui::WizardPage(TestPageDialog(), parent) {
    On(IDC_ZELK_TEST, ui::Notify::Clicked, [this] { OnZelkTest(); });
}

CTestPropSheet* CTestPageOne::Parent() const { return static_cast<CTestPropSheet*>(Sheet()); }

bool CTestPageOne::OnSetActive() {
    CTestPropSheet* sheet = Parent();
    sheet->SetTitle(Strings().Load(m_texts.titleId));
    SetText(IDC_PAGE_TITLE,
            QString::fromStdWString(sheet->GetConfig()->GetDeviceName()) + QString::fromLatin1(kVersionText));
    SetText(IDC_PAGE_INTRO, Strings().Load(m_texts.introId));
    SetText(IDC_PAGE_FOOTER, Strings().Load(m_texts.footerId));
    Show(IDC_CHANGE, false);
    Show(IDC_ZELK_TEST, m_texts.page != 1);
    sheet->Button(ui::ID_WIZBACK)->setVisible(m_texts.page != 1);
    sheet->Button(ui::ID_WIZNEXT)->setVisible(m_texts.page != 6);
    return true;
}

// The technician is handed over before the caller sees the dialog; it stays null at a real bench.
std::unique_ptr<CTestDlg> CTestPageOne::MakeTestDialog() {
    CTestPropSheet* sheet = Parent();
    auto dlg = std::make_unique<CTestDlg>(m_texts.page, m_texts.titleId, *sheet->GetConfig(), sheet, sheet);
    dlg->Steps().SetTechnician(sheet->GetTechnician());
    return dlg;
}

void CTestPageOne::OnZelkTest() { MakeTestDialog()->DoModal(); }

bool CTestPageOne::OnWizardFinish() {
    Parent()->GetConfig()->Close();
    return true;
}

// ---- The sheet ----------------------------------------------------------------------------

CTestPropSheet::CTestPropSheet(int captionId, QWidget* parent)
    : ui::WizardSheet(Strings().Load(captionId), parent), m_config(m_boxes) {
    // Any nonzero result leaves the sheet without counter tables, technician or pages, which is
    // why the destructor asks IsOpen() before closing.
    if (m_config.Open() != 0) {
        ui::MessageBox(parent, QStringLiteral("Cannot continue"), QStringLiteral("Error opening Zelk"),
                       ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    BuildCounterTables();
    // Hand n - 1 is device n, whose simulated bench may have a scripted technician at it.
    m_technician = BenchTechnician::Open(m_config.GetHand() + 1);
    for (const PageTexts& texts : WizardPages(m_config.GetType(), m_config.OffersFourMHzPage())) {
        auto* page = new CTestPageOne(this);
        page->SetPageTexts(texts);
        AddPage(page);
    }
    Button(ui::IDCANCEL)->setText(QStringLiteral("Quit"));
}

CTestPropSheet::~CTestPropSheet() {
    if (m_config.IsOpen()) m_config.Close();
}

void CTestPropSheet::showEvent(QShowEvent* event) {
    ui::WizardSheet::showEvent(event);
    // Centres the sheet on its owner; without an owner the position is left alone.
    if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
}

}  // namespace pulsix
