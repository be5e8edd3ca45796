/*
 * Opens a device for as long as the sheet lives, builds the pages its model calls for, and starts
 * the test dialog of the active page. The configuration in the sheet is the shared state: pages
 * read it for their texts, change range and ADC type in it, and pass it to the dialogs. A page's
 * number, not its position, selects its behaviour. The device is closed by Finish or, failing
 * that, by the sheet's destructor.
 */
#include "plugins/outvolt/testsheet.h"

#include "plugins/outvolt/bench_link.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/trimdlg.h"

#include "platform/ui/notifier.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace outvolt {

const char* const kVersionText = " Ver 1.36 Built: " __DATE__ " " __TIME__;

// ---- The page -----------------------------------------------------------------------------

CTestPageOne::CTestPageOne(QWidget* parent) : ui::WizardPage(TestPageDialog(), parent), m_nSuffixId(IDS_PAGE_SUFFIX) {
    On(IDC_ZELK_TEST, ui::Notify::Clicked, [this] { OnZelkTest(); });
    On(IDC_CHANGE, ui::Notify::Clicked, [this] { OnChange(); });
}

void CTestPageOne::SetPageTexts(int page, int introId, int footerId, int titleId) {
    m_nPage = page;
    m_nIntroId = introId;
    m_nFooterId = footerId;
    m_nTitleId = titleId;
}

CTestPropSheet* CTestPageOne::Parent() const { return static_cast<CTestPropSheet*>(Sheet()); }

// Built anew from the configuration at each call, so a change there shows as soon as the text is
// set again.
QString CTestPageOne::Instructions() const {
    const QString text = Strings().Load(m_nIntroId);
    const PageContext context = Parent()->Context();
    if (m_nPage == 1 && context.modelByte >= 5) return text;
    return FormatInstructions(m_nPage, text, context);
}

bool CTestPageOne::OnSetActive() {
    CTestPropSheet* sheet = Parent();
    TConfigZelk& config = *sheet->GetConfig();
    const uint32_t model = config.GetModelCode();
    sheet->SetTitle(Strings().Load(m_nTitleId));
    SetText(IDC_PAGE_TITLE, QString::fromStdWString(config.GetDeviceName()) + Strings().Load(m_nSuffixId) +
                                QString::fromLatin1(kVersionText));
    SetText(IDC_PAGE_INTRO, Instructions());
    SetText(IDC_PAGE_FOOTER, Strings().Load(m_nFooterId));
    Show(IDC_CHANGE, false);
    Show(IDC_ZELK_TEST, true);
    // Back and Next belong to the sheet and are shared by the pages, so each activation first
    // restores them. Otherwise going back from page 9 would leave Next hidden.
    sheet->Button(ui::ID_WIZBACK)->show();
    sheet->Button(ui::ID_WIZNEXT)->show();
    switch (m_nPage) {
    case 1:
        Show(IDC_ZELK_TEST, false);
        sheet->Button(ui::ID_WIZBACK)->hide();
        if (model < 5) {
            SetText(IDC_CHANGE, QStringLiteral("Voltage"));
            Show(IDC_CHANGE, true);
        }
        break;
    case 4:
        if (model <= 4) {
            // GetMaxDacChan is the highest channel, not a count: 3 means four writes. They are
            // repeated whenever the page becomes active.
            Show(IDC_ZELK_TEST, false);
            // The user checks the zero outputs with a voltmeter.
            for (int n = 0; n <= config.GetMaxDacChan(); ++n) config.WriteDac(config.PhysicalDac(n), 0);
        }
        break;
    case 5:
        if (model < 2) {
            SetText(IDC_CHANGE, QStringLiteral("Block"));
            Show(IDC_CHANGE, true);
        }
        break;
    case 9: sheet->Button(ui::ID_WIZNEXT)->hide(); break;
    default: break;
    }
    return true;
}

void CTestPageOne::OnChange() {
    CTestPropSheet* sheet = Parent();
    TConfigZelk& config = *sheet->GetConfig();
    if (m_nPage == 1) sheet->SetVoltageRange(!config.m_b10V);
    // Cycles through types 0 to 4: after 4, 5 % 5 gives 0.
    if (m_nPage == 5) config.SetAdcType((config.GetAdcType() + 1) % 5);
    SetText(IDC_PAGE_INTRO, Instructions());
}

void CTestPageOne::OnZelkTest() {
    CTestPropSheet* sheet = Parent();
    if (m_nPage == 5 && sheet->GetConfig()->IsBrava3A()) {
        // The BravaZelk-3A's ADC set-up is its trim wizard.
        CB3ATrmDlg trim(*sheet->GetConfig(), sheet, sheet->GetTechnician());
        trim.DoModal();
        // Returns without starting the ordinary dialog, so the wizard stays on page 5.
        return;
    }
    CTestDlg dlg(m_nPage, m_nTitleId, *sheet->GetConfig(), sheet, sheet);
    dlg.SetTechnician(sheet->GetTechnician());
    dlg.DoModal();
}

bool CTestPageOne::OnWizardFinish() {
    TConfigZelk& config = *Parent()->GetConfig();
    // After this the destructor finds the device closed and does not reset it.
    if (config.IsOpen()) {
        config.Free(false);
        config.Close();
    }
    return true;
}

// ---- The sheet ----------------------------------------------------------------------------

CTestPropSheet::CTestPropSheet(int captionId, QWidget* parent)
    : ui::WizardSheet(Strings().Load(captionId), parent), m_config(m_boxes) {
    // On failure the sheet stays without pages, and callers can tell by the page count or a
    // negative hand.
    if (m_config.OpenForTests() != 0) {
        ui::AfxMessageBox(QStringLiteral("Cannot continue, error opening Zelk"), ui::MB_OK);
        return;
    }
    // Hand n - 1 is device n, whose simulated bench may have a scripted technician at it.
    if (std::unique_ptr<BenchLink> link = BenchLink::Open(m_config.GetHand() + 1))
        m_benchTechnician = std::make_unique<BenchTechnician>(std::move(link));
    SetVoltageRange(false);
    // The list may have at most nine rows, the size of m_page; a model with a gain mode can use
    // all nine.
    const std::vector<PageTexts> pages = WizardPages(m_config.GetModelCode(), m_config.HasGainMode());
    for (size_t i = 0; i < pages.size(); ++i) {
        m_page[i] = new CTestPageOne(this);
        m_page[i]->SetPageTexts(pages[i].page, pages[i].introId, pages[i].footerId, pages[i].titleId);
        AddPage(m_page[i]);
    }
    Button(ui::IDCANCEL)->setText(QStringLiteral("Quit"));
}

CTestPropSheet::~CTestPropSheet() {
    if (m_config.IsOpen()) {
        m_config.Reset();
        m_config.Close();
    }
}

void CTestPropSheet::SetVoltageRange(bool b10V) {
    m_config.m_b10V = b10V ? 1 : 0;
    // Up to model code 4 the range is only remembered for the texts; later models also have it
    // selected through the configuration.
    if (m_config.GetModelCode() > 4) m_config.SelectRange(b10V);
}

PageContext CTestPropSheet::Context() const {
    return {m_config.GetModelCode(), m_config.m_b10V != 0, m_config.GetMaxDacChan(), m_config.GetDacClass(),
            m_config.GetAdcType()};
}

void CTestPropSheet::showEvent(QShowEvent* event) {
    ui::WizardSheet::showEvent(event);
    // Centres the sheet on its owner: for an 800 x 600 owner at (100, 100), a 400 x 300 sheet
    // moves to (300, 250). Without an owner the position is left alone.
    if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
}

}  // namespace outvolt
