// The gallery's picture of a window: shown, exposed, then grabbed into `folder`/`name`.png.
#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace ui::test {

inline void SaveGalleryPicture(QWidget* w, const QString& folder, const char* name) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QDir().mkpath(folder);
    QString path = QDir(folder).filePath(QString::fromUtf8(name) + ".png");
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
}

}  // namespace ui::test
