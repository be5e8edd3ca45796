/*
 * Builds the sheet around a stack of pages and sends every button press through PressButton. Back
 * and Next go on to Move, which asks the page's own hook and then SetActivePage, where the old
 * page can refuse to leave and the new one can refuse to open. Finish and Cancel ask the current
 * page and then end the dialog with the button's id as its result. No page is active until the
 * first show.
 */
#include "platform/ui/wizard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui {

WizardSheet::WizardSheet(const QString& title, QWidget* parent) : QDialog(parent), stack_(new QStackedWidget) {
    setWindowTitle(title);
    // Dialog units depend on the font, so it is set before the button size and gap are measured
    // from it.
    setFont(DialogFont(DialogTemplate{}));
    BaseUnits units = DialogBaseUnits(font());
    QSize buttonSize = MapDialogRect(units, 0, 0, 50, 14).size();
    int gap = MapDialogRect(units, 0, 0, 7, 7).width();

    back_ = new QPushButton(QStringLiteral("< &Back"));
    next_ = new QPushButton(QStringLiteral("&Next >"));
    finish_ = new QPushButton(QStringLiteral("Finish"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    for (QPushButton* b : {back_, next_, finish_, cancel_}) b->setFixedSize(buttonSize);
    next_->setDefault(true);
    finish_->hide();
    connect(back_, &QPushButton::clicked, this, [this] { PressButton(ID_WIZBACK); });
    connect(next_, &QPushButton::clicked, this, [this] { PressButton(ID_WIZNEXT); });
    connect(finish_, &QPushButton::clicked, this, [this] { PressButton(ID_WIZFINISH); });
    connect(cancel_, &QPushButton::clicked, this, [this] { PressButton(IDCANCEL); });

    auto* line = new QFrame;
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(finish_);
    buttons->addSpacing(gap);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, gap, gap);
    layout->setSpacing(gap);
    layout->addWidget(stack_);
    layout->addWidget(line);
    layout->addLayout(buttons);
    // Ties the sheet to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void WizardSheet::AddPage(WizardPage* page) {
    // Set before the page can become active, because its OnSetActive may already call Sheet().
    page->sheet_ = this;
    pages_.push_back(page);
    stack_->addWidget(page);
}

WizardPage* WizardSheet::GetPage(int index) const {
    // The starting index of -1 also gives null here, which is how GetActivePage says that no page
    // is active yet.
    return index >= 0 && index < GetPageCount() ? pages_[index] : nullptr;
}

bool WizardSheet::SetActivePage(int index) {
    WizardPage* next = GetPage(index);
    if (next == nullptr) return false;
    WizardPage* current = GetActivePage();
    if (current != nullptr && !current->OnKillActive()) return false;
    int previous = active_;
    // Changed before OnSetActive runs, so a page that asks the sheet for the active index there
    // gets its own.
    active_ = index;
    stack_->setCurrentWidget(next);
    if (!next->OnSetActive()) {
        // With no page before, this goes back to -1 and the next show tries the first page again.
        active_ = previous;
        if (current != nullptr) stack_->setCurrentWidget(current);
        return false;
    }
    return true;
}

QPushButton* WizardSheet::Button(int id) const {
    switch (id) {
    case ID_WIZBACK: return back_;
    case ID_WIZNEXT: return next_;
    case ID_WIZFINISH: return finish_;
    case IDCANCEL: return cancel_;
    default: return nullptr;
    }
}

void WizardSheet::SetWizardButtons(uint32_t flags) {
    back_->setEnabled(flags & PSWIZB_BACK);
    // Either flag puts Finish in Next's place, but only PSWIZB_FINISH enables it.
    bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    next_->setVisible(!finish);
    next_->setEnabled(flags & PSWIZB_NEXT);
    finish_->setVisible(finish);
    finish_->setEnabled(flags & PSWIZB_FINISH);
    (finish ? finish_ : next_)->setDefault(true);
}

void WizardSheet::Move(int step) {
    WizardPage* page = GetActivePage();
    if (page == nullptr) return;
    int answer = step < 0 ? page->OnWizardBack() : page->OnWizardNext();
    // Next on the last page asks for an index past the end, which SetActivePage turns down before
    // it calls OnKillActive.
    if (answer != kStayOnPage) SetActivePage(active_ + step);
}

void WizardSheet::PressButton(int id) {
    WizardPage* page = GetActivePage();
    switch (id) {
    case ID_WIZBACK: Move(-1); break;
    case ID_WIZNEXT: Move(1); break;
    case ID_WIZFINISH:
        if (page == nullptr || page->OnWizardFinish()) done(ID_WIZFINISH);
        break;
    case IDCANCEL:
        // Calls done rather than reject, since the sheet's reject leads back here.
        if (page == nullptr || page->OnQueryCancel()) done(IDCANCEL);
        break;
    default: break;
    }
}

void WizardSheet::showEvent(QShowEvent* event) {
    if (active_ < 0 && !pages_.empty()) SetActivePage(0);
    QDialog::showEvent(event);
}

int WizardSheet::DoModal() { return exec(); }

}  // namespace ui
