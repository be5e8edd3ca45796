// A plug-in for the host's tests. Its caption is the last part of its own file name after a
// "-" ("07-beta.zkt" is captioned "beta"), so one build serves under many names. FTDoTest runs
// a modal dialog over the parent and leaves what it saw in the environment. Built to go wrong,
// it crashes or never ends while it loads, or throws out of FTDoTest once its dialog closed.
#include "plugins/contract.h"

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#ifndef HOST_PLUGIN_NAME
#define HOST_PLUGIN_NAME "Host Test"
#endif

namespace {

std::string OwnCaption() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FTGetTypeStrings), &info) == 0 || info.dli_fname == nullptr) return "?";
    std::string name = info.dli_fname;
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    return name.substr(name.rfind('-') + 1);
}

#if defined(HOST_PLUGIN_CRASH_ON_LOAD)
[[maybe_unused]] const int g_loaded = [] { return std::raise(SIGSEGV); }();
#elif defined(HOST_PLUGIN_HANG_ON_LOAD)
[[maybe_unused]] const int g_loaded = [] {
    for (;;) pause();
    return 0;
}();
#endif

}  // namespace

int FTGetFilesCount(void) { return 1; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::strcpy(name, HOST_PLUGIN_NAME);
    std::strcpy(fileName, "HostPlugin");
    std::snprintf(caption, FT_STRING_SIZE, "%s", OwnCaption().c_str());
}

#ifndef HOST_PLUGIN_WITHOUT_DO_TEST
void FTDoTest(int, QWidget* parent) {
    QDialog wizard(parent);
    wizard.setWindowTitle(QString::fromStdString(OwnCaption()));
    QTimer::singleShot(0, &wizard, &QDialog::accept);
    const int result = wizard.exec();
    const std::string seen = std::string(HOST_PLUGIN_NAME) + " ran over " +
                             (parent != nullptr ? parent->windowTitle().toStdString() : std::string("nothing")) +
                             (result == QDialog::Accepted ? ", closed" : ", not closed");
    setenv("ZELK_HOST_PLUGIN_RAN", seen.c_str(), 1);
#ifdef HOST_PLUGIN_THROW_FROM_TEST
    throw std::runtime_error("the wizard broke down");
#endif
}
#endif
