// Loaded into an installed program by the install test (LD_PRELOAD): writes a line
// "shown <title>" to the file ZELK_WINDOW_REPORT names for each top-level window the program
// shows, and closes every window, as a person closing them would, when anything arrives on the
// file ZELK_WINDOW_CONTROL names. Without both variables it does nothing.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class WindowProbe : public QObject {
public:
    WindowProbe(std::FILE* report, int control) : QObject(qApp), m_report(report) {
        qApp->installEventFilter(this);
        auto* notifier = new QSocketNotifier(control, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [notifier] {
            notifier->setEnabled(false);
            QApplication::closeAllWindows();
        });
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow()) {
            std::fprintf(m_report, "shown %s\n", qPrintable(widget->windowTitle()));
            std::fflush(m_report);
        }
        return false;
    }

private:
    std::FILE* m_report;
};

void StartWindowProbe() {
    const char* report = std::getenv("ZELK_WINDOW_REPORT");
    const char* control = std::getenv("ZELK_WINDOW_CONTROL");
    if (report == nullptr || control == nullptr) return;
    std::FILE* out = std::fopen(report, "w");
    const int in = ::open(control, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (out == nullptr || in < 0) {
        std::fprintf(stderr, "window probe: cannot open %s or %s\n", report, control);
        return;
    }
    new WindowProbe(out, in);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartWindowProbe)
