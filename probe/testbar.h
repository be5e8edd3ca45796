// The test bar: one row per test with its check box, "Errors" label and count, the device
// list, the run buttons, and the marker that points at the test that runs.
#pragma once

#include "platform/ui/dialog.h"

#include <QImage>
#include <QRect>

// Where the marker of a control goes: its right edge 2 pixels left of the control, centred on
// the control's height, exactly the marker's size.
QRect MarkerRect(const QRect& control, const QSize& marker);

class CProbeDlgBar : public ui::FormView {
public:
    explicit CProbeDlgBar(QWidget* parent = nullptr);
    // Points the marker at a control, -1 for none.
    void SetMarker(int controlId);
    int MarkerId() const { return m_nMarkerId; }
    QRect MarkerRectOf(int controlId) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_marker;  // the tick, black on white
    int m_nMarkerId = -1;
};
