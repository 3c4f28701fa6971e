/*
 * Puts a folder tree on disk through random changes and answers folder choosers from it. change()
 * draws its folders from m_folders, a snapshot that rescan() takes in the constructor and again
 * after each round of changes, so during a round a listed path may already be gone. pickFolder()
 * reads only that snapshot and m_removed, and does not touch the disk.
 */
#include "changingtree.h"

#include "soakrandom.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace SoakRandom;

namespace {

constexpr int MaxFolders = 400;

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// Makes the root before the first scan, with the plain file that pickFolder() offers as a wrong
// choice. A tree that already exists is kept and scanned as it stands.
ChangingTree::ChangingTree(QString root)
    : m_root(std::move(root))
{
    QDir().mkpath(m_root);
    QFile(m_root + u"/d-not-a-folder.txt"_s).open(QIODevice::WriteOnly);
    rescan();
}

void ChangingTree::rescan()
{
    m_folders.clear();
    // Links are neither listed nor followed, so the upward links that change() makes cannot trap
    // this walk.
    QDirIterator it(m_root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        m_folders << it.next();
}

QString ChangingTree::randomFolder(QRandomGenerator64& rng) const
{
    if (m_folders.isEmpty() || chance(rng, 20))
        return m_root;
    return oneOf(rng, m_folders);
}

void ChangingTree::change(QRandomGenerator64& rng)
{
    const int changes = int(between(rng, 1, 6));
    for (int i = 0; i < changes; ++i) {
        // The list is not refreshed within a round, so this may be a folder that an earlier change
        // removed; mkpath then makes it anew, parents included.
        const QString at = randomFolder(rng);
        const QString name = u"d%1"_s.arg(++m_serial);
        switch (below(rng, 9)) {
        case 0:
        case 1: { // a new branch a few folders deep
            QString path = at;
            // With name d7 and depth 3 the path gains /d7-3/d7-2/d7-1.
            for (qsizetype depth = between(rng, 1, 6); depth > 0; --depth)
                path += u"/"_s + name + u"-"_s + QString::number(depth);
            QDir().mkpath(path);
            break;
        }
        case 2: // a file, named like a folder
            QFile(at + u"/"_s + name + u".txt"_s).open(QIODevice::WriteOnly);
            break;
        case 3: // a link back up: a walk that followed links would never end
            QFile::link(u".."_s, at + u"/"_s + name + u"-up"_s);
            break;
        case 4: // a link to nothing
            QFile::link(at + u"/gone-"_s + name, at + u"/"_s + name + u"-dangling"_s);
            break;
        case 5:
            ::mkfifo(bytes(at + u"/"_s + name + u"-fifo"_s).constData(), 0600);
            break;
        case 6: // unreadable, then readable again at a later change
            // The root keeps its permissions, since the rest of the tree is reached through it.
            if (at != m_root)
                ::chmod(bytes(at).constData(), chance(rng, 50) ? 0 : 0700);
            break;
        case 7:
        case 8: // a whole subtree goes away
            if (at != m_root) {
                QDirIterator it(at, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                QDirIterator::Subdirectories);
                ::chmod(bytes(at).constData(), 0700);
                while (it.hasNext())
                    ::chmod(bytes(it.next()).constData(), 0700);
                QDir(at).removeRecursively();
                m_removed = at;
            }
            break;
        }
    }
    rescan();
    while (m_folders.size() > MaxFolders) {
        const QString top = QDir(m_root)
                                .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)
                                .value(0)
                                .filePath();
        // An empty listing gives a default QFileInfo, whose empty path ends the loop here.
        if (top.isEmpty())
            break;
        QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        ::chmod(bytes(top).constData(), 0700);
        while (it.hasNext())
            ::chmod(bytes(it.next()).constData(), 0700);
        QDir(top).removeRecursively();
        rescan();
    }
}

std::optional<QString> ChangingTree::pickFolder(QRandomGenerator64& rng)
{
    // One roll is tested against rising limits: 0–9 cancels, 10–14 is the removed folder, 15–17
    // the file, 18–44 goes to randomFolder(), the rest is the root. Before any removal 10–14 falls
    // through to the file.
    const qsizetype roll = below(rng, 100);
    if (roll < 10)
        return std::nullopt;
    if (roll < 15 && !m_removed.isEmpty())
        return m_removed;
    if (roll < 18)
        return m_root + u"/d-not-a-folder.txt"_s;
    if (roll < 45)
        return randomFolder(rng);
    return m_root;
}
