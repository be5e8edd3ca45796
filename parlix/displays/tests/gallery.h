// Pictures of the displays' windows for a person to look at, in the build's screenshots/.
#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

inline void SaveScreenshot(QWidget* w, const QString& name) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QDir().mkpath(ZELK_SCREENSHOT_DIR);
    const QString path = QDir(ZELK_SCREENSHOT_DIR).filePath(name + ".png");
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
}
