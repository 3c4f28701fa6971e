#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Paths an open dialog lets a user pick although they are not files: a FIFO, which would block a
// reader until a writer came, and a device, which would never end. Rows: "kind" ("fifo" or the
// device's path).
inline void notAFileRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("endless device") << QStringLiteral("/dev/zero");
}

// The path for a row of notAFileRows(): a new FIFO named `name` in `dir`, or the device. Empty when
// the FIFO cannot be made.
inline QString notAFile(const QString& kind, const QTemporaryDir& dir, const QString& name)
{
    if (kind != u"fifo")
        return kind;
    const QString path = dir.filePath(name);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}
