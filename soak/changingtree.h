#pragma once

#include <QRandomGenerator64>
#include <QString>
#include <QStringList>

#include <optional>

// A folder tree that the soak changes between directory checks and while they walk it: folders
// made and removed (whole subtrees at a time), files, FIFOs, symbolic links that loop or lead
// nowhere, folders that turn unreadable and readable again.
class ChangingTree
{
public:
    explicit ChangingTree(QString root);

    // A few changes at random places; the tree stays below a few thousand entries.
    void change(QRandomGenerator64& rng);

    // What a user picks in the folder chooser: the tree, one of its folders, a folder that was just
    // removed, a file, or nothing (cancelled).
    std::optional<QString> pickFolder(QRandomGenerator64& rng);

    QString root() const { return m_root; }

private:
    QString randomFolder(QRandomGenerator64& rng) const;
    void rescan();

    QString m_root;
    QStringList m_folders; // below the root, as last seen
    QString m_removed;     // the last folder removed
    int m_serial = 0;
};
