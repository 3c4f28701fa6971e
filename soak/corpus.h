#pragma once

#include <QRandomGenerator64>
#include <QString>
#include <QStringList>

// The files the soak's choosers answer with: the readers' and the PDF viewer's fixtures, files
// made here to be large or hostile (CRLF, very long lines, every kind of line break, lone
// surrogates, random bytes, deeply nested RTF, damaged PDFs, a FIFO, an endless device, a folder,
// a path that does not exist) and the run's own exports, some of them cut short.
class Corpus
{
public:
    // Fills `dir` once per run from the fixtures under `sourceDir` (the source tree) and with the
    // generated files; the same seed makes the same files.
    static void build(const QString& dir, const QString& sourceDir, quint64 seed);

    // `exportsDir` holds copies of the run's exports, which change while it runs.
    Corpus(QString dir, QString exportsDir);

    // What a user picks in a chooser for files of `kind` ("txt", "rtf" or "pdf"): mostly a file of
    // that kind, now and then anything at all, including what is not a file.
    QString pick(const QString& kind, QRandomGenerator64& rng) const;

    QString exportsDir() const { return m_exports; }

private:
    QStringList filesOf(const QString& kind) const;

    QString m_dir;
    QString m_exports;
    QStringList m_all;
};
