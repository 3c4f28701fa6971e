#pragma once

#include "base/dialogs.h"
#include "changingtree.h"
#include "corpus.h"
#include "soakrandom.h"
#include "ui/qtdialogs.h"

#include <QFileInfo>

// The program's modal steps answered as a user would, at random: the file choosers pick from the
// corpus (or are cancelled), the folder chooser picks in the changing tree, a password is right,
// wrong or given up, an export is confirmed or cancelled. Work behind a progress display runs as
// the program runs it (Qt's own, on a worker thread), now and then cancelled at once.
class SoakDialogs final : public Dialogs
{
public:
    SoakDialogs(QRandomGenerator64& rng, const Corpus& corpus, ChangingTree& tree)
        : m_rng(rng)
        , m_corpus(corpus)
        , m_tree(tree)
    {
    }

    std::optional<QString> chooseFile(const FileChooserSpec& spec) override
    {
        ++fileChoosers;
        if (SoakRandom::chance(m_rng, 10))
            return std::nullopt;
        const QString filters = spec.nameFilters.join(u' ');
        const QString kind = filters.contains(QStringLiteral("*.rtf"))   ? QStringLiteral("rtf")
                             : filters.contains(QStringLiteral("*.pdf")) ? QStringLiteral("pdf")
                                                                         : QStringLiteral("txt");
        return m_corpus.pick(kind, m_rng);
    }

    std::optional<QString> chooseFolder(const FolderChooserSpec&) override
    {
        ++folderChoosers;
        return m_tree.pickFolder(m_rng);
    }

    // The soak takes no backups: its menu commands are not among its actions.
    std::optional<QString> chooseSaveFile(const SaveChooserSpec&) override { return std::nullopt; }
    bool confirm(const ConfirmSpec&) override { return false; }

    void alert(const QString&, const QString&) override { ++alerts; }

    bool runInBackground(const QString& label, const BackgroundWork& work) override
    {
        if (SoakRandom::chance(m_rng, 4)) {
            // キャンセル pressed at once: the work sees the request and stops.
            ++cancelledWork;
            std::atomic<bool> cancel{true};
            work([](int) {}, cancel);
            return false;
        }
        return m_real.runInBackground(label, work);
    }

    std::optional<QString> askPassword(const QString&, bool previousWasWrong) override
    {
        ++passwordPrompts;
        m_wrongInARow = previousWasWrong ? m_wrongInARow + 1 : 0;
        const qsizetype roll = SoakRandom::below(m_rng, 100);
        if (roll < 20 || m_wrongInARow >= 4)
            return std::nullopt;
        if (roll < 55)
            return QStringLiteral("違うパスワード");
        return QStringLiteral("ostrelin"); // the protected fixture's
    }

    // The export's confirmation (PdfExportSteps::confirm).
    bool confirmExport()
    {
        ++exportConfirmations;
        return SoakRandom::chance(m_rng, 60);
    }

    int fileChoosers = 0;
    int folderChoosers = 0;
    int alerts = 0;
    int cancelledWork = 0;
    int passwordPrompts = 0;
    int exportConfirmations = 0;

private:
    QRandomGenerator64& m_rng;
    const Corpus& m_corpus;
    ChangingTree& m_tree;
    QtDialogs m_real;
    int m_wrongInARow = 0;
};
