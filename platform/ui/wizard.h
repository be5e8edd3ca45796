// A wizard: pages from templates in one modal sheet with Back, Next, Finish and Cancel. The
// program shows, hides, enables and relabels the sheet's buttons itself.
#pragma once

#include "platform/ui/dialog.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QPushButton;
class QStackedWidget;

namespace ui {

constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;

constexpr uint32_t PSWIZB_BACK = 0x1;
constexpr uint32_t PSWIZB_NEXT = 0x2;
constexpr uint32_t PSWIZB_FINISH = 0x4;
constexpr uint32_t PSWIZB_DISABLEDFINISH = 0x8;

constexpr int kStayOnPage = -1;

class WizardSheet;

class WizardPage : public FormView {
public:
    explicit WizardPage(const DialogTemplate& t, QWidget* parent = nullptr) : FormView(t, parent) {}
    WizardSheet* Sheet() const { return sheet_; }

    // The page became current; false returns to the page before.
    virtual bool OnSetActive() { return true; }
    // The page is left; false keeps it.
    virtual bool OnKillActive() { return UpdateData(true); }
    // Back and Next: kStayOnPage keeps the page, 0 moves one page on.
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    // False keeps the sheet open.
    virtual bool OnWizardFinish() { return true; }
    virtual bool OnQueryCancel() { return true; }

private:
    friend class WizardSheet;
    WizardSheet* sheet_ = nullptr;
};

class WizardSheet : public QDialog {
public:
    explicit WizardSheet(const QString& title, QWidget* parent = nullptr);

    // The sheet does not own its pages' lifetimes beyond Qt's: a page becomes its child.
    void AddPage(WizardPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    WizardPage* GetPage(int index) const;
    WizardPage* GetActivePage() const { return GetPage(active_); }
    int GetActiveIndex() const { return active_; }
    // Nothing happens for an index outside the pages or when the current page will not go.
    bool SetActivePage(int index);
    void SetTitle(const QString& title) { setWindowTitle(title); }

    // ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH or IDCANCEL.
    QPushButton* Button(int id) const;
    // Back and Next enabled as the flags say; with a Finish flag Finish takes Next's place.
    void SetWizardButtons(uint32_t flags);
    // As if the button had been clicked.
    void PressButton(int id);

    // Starts on the first page; ID_WIZFINISH or IDCANCEL.
    int DoModal();

protected:
    void reject() override { PressButton(IDCANCEL); }
    void showEvent(QShowEvent* event) override;

private:
    void Move(int step);

    std::vector<WizardPage*> pages_;
    int active_ = -1;
    QStackedWidget* stack_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* finish_;
    QPushButton* cancel_;
};

}  // namespace ui
