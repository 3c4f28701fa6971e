/*
 * Keeps diary values that the store's file would not take from vanishing when the run ends. It
 * leans on one test throughout: flush the persistence, then read its problem(), where an empty
 * text means the disk is up to date. An answer given in mayEnd() is left in m_decision for
 * keepForNextStart(), and an edit to a diary key in between wipes it. Paths in m_carried tie
 * bringBack() to the later steps: these files stay on disk until forgetCarried() deletes them.
 */
#include "app/unsavedguard.h"

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/rescuemerge.h"
#include "base/storepersistence.h"
#include "ui/runending.h"

#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// `storeUnread`: the store could not be read at start and is not written in this run, so the
// question promises no retry.
ChoiceSpec quitQuestion(const QList<RescuedValue>& unsaved, const QString& reason, bool storeUnread)
{
    // mayEnd() acts on these three labels as Choice::Safe, Choice::Accept and Choice::Destructive.
    ChoiceSpec spec;
    spec.message = u"記録ファイルに保存できていない内容があります。"_s;
    spec.informative = u"保存できていない内容: "_s + StoreRescue::namesIn(unsaved).join(u"、"_s) +
                       u"\n理由: "_s +
                       (storeUnread ? u"起動時に記録ファイルを読み込めませんでした（%1）\n"
                                      u"記録ファイルの内容を守るため、今回は保存しません。"_s.arg(reason)
                                    : reason + u"\n終了しなければ、保存の再試行を続けます。"_s) +
                       u"このまま終了すると、これらの内容は失われます。"_s;
    spec.safeLabel = u"終了しない"_s;
    spec.acceptLabel = u"別の場所に保存して終了…"_s;
    spec.destructiveLabel = u"保存せずに終了"_s;
    return spec;
}

// The names of `keys`, each once, in the order of the keys' table.
QStringList namesOf(const QStringList& keys)
{
    // namesIn() takes values, so each key is wrapped in one with a zero time and Unknown content;
    // only the names are wanted here.
    QList<RescuedValue> values;
    for (const QString& key : keys)
        values.append({key, qint64(0), RescuedValue::Unknown{}});
    return StoreRescue::namesIn(values);
}

} // namespace

UnsavedGuard::UnsavedGuard(Services services, QObject* parent)
    : QObject(parent)
    , m_s(std::move(services))
{
    // An answer holds for the values it was given on: what is typed after it is asked about again.
    connect(&m_s.store, &PrefStore::textEdited, this, [this](const QString& key) {
        if (Keys::isDiary(key))
            valuesChanged();
    });
    connect(&m_s.store, &PrefStore::integerChanged, this, [this](const QString& key) {
        if (Keys::isDiary(key))
            valuesChanged();
    });
    // Batches are taken whole after a failed write: the first one saved holds every value.
    connect(&m_s.persistence, &StorePersistence::saved, this, [this] {
        // A save that still leaves a problem deletes nothing.
        if (m_s.persistence.problem().isEmpty())
            forgetCarried();
    });
}

void UnsavedGuard::valuesChanged()
{
    // The last rescue file no longer matches either, so keepForNextStart() has to write another.
    m_decision = Decision::None;
    m_keptCurrent = false;
}

void UnsavedGuard::bringBack()
{
    if (m_s.persistence.storeUnread())
        return;
    const QList<StoreRescue::Found> found = StoreRescue::find(m_s.places);
    QStringList broughtBack;
    QStringList conflicts;
    QStringList carried;
    QStringList kept;
    QStringList unreadable;
    for (const StoreRescue::Found& f : found) {
        if (!f.file) {
            unreadable.append(f.path + u'\n' + f.problem);
            continue;
        }
        if (f.place > 0 && f.file->storePath != m_s.storePath)
            continue; // another data folder's
        const RescueMerge::Result result = RescueMerge::apply(m_s.store, *f.file);
        broughtBack += result.broughtBack;
        // A file without conflicts counts as carried even when it changed nothing, because the
        // store already held its values. One with conflicts stays out of m_carried, so
        // forgetCarried() never deletes it, though its other values may have been merged.
        if (result.conflicts.isEmpty()) {
            carried.append(f.path);
            continue;
        }
        conflicts += result.conflicts;
        // Kept for the user under a name the next start does not look for: its values would be a
        // conflict again each time.
        const QString aside = StoreRescue::keptName(f.path);
        // An existing file of that name is not overwritten. Then, or when the rename fails, the
        // file keeps its path and the message shows that one.
        kept.append(!QFileInfo::exists(aside) && QFile::rename(f.path, aside) ? aside : f.path);
    }
    if (carried.isEmpty() && kept.isEmpty() && unreadable.isEmpty())
        return;
    // The local list is still needed after this: forgetCarried() empties m_carried, and the
    // message names the files.
    m_carried += carried;
    m_s.persistence.flush();
    const bool onDisk = m_s.persistence.problem().isEmpty();
    if (onDisk)
        forgetCarried();

    // The headline takes the best result, the parts below tell the rest. With one file merged and
    // another in conflict, it says that values were brought back, and the conflict follows in the
    // body.
    QString message;
    if (!broughtBack.isEmpty())
        message = u"前回の終了時に保存できなかった内容を、記録に戻しました。"_s;
    else if (!carried.isEmpty())
        message = u"前回の終了時に保管した内容は、すでに記録に入っていました。"_s;
    else if (!kept.isEmpty())
        message = u"前回の終了時に保管した内容を、記録に戻せませんでした。"_s;
    else
        message = u"前回の終了時に保管したファイルを読み込めませんでした。"_s;
    QStringList parts;
    if (!broughtBack.isEmpty())
        parts.append(u"戻した内容: "_s + namesOf(broughtBack).join(u"、"_s));
    if (!carried.isEmpty())
        parts.append((onDisk ? u"保管していたファイル（記録ファイルに保存したので削除しました）:\n"_s
                             : u"保管していたファイル（記録ファイルに保存でき次第、削除します）:\n"_s) +
                     carried.join(u'\n'));
    if (!conflicts.isEmpty())
        parts.append(u"次の内容は、保管したあとに記録が変わっていたため戻していません: "_s +
                     namesOf(conflicts).join(u"、"_s) + u"\n保管したファイルは次の名前で残しています:\n"_s +
                     kept.join(u'\n'));
    if (!unreadable.isEmpty())
        parts.append(u"次のファイルは読み込めなかったため、そのまま残しています:\n"_s +
                     unreadable.join(u'\n'));
    m_s.dialogs.alert(message, parts.join(u'\n'));
}

bool UnsavedGuard::mayEnd()
{
    // A dialog runs a nested event loop, so a second quit can arrive while the question is open.
    // It is refused instead of opening another question.
    if (m_asking)
        return false;
    const QScopedValueRollback<bool> asking(m_asking, true);
    m_s.persistence.flush();
    if (m_s.persistence.problem().isEmpty())
        return true;
    for (;;) {
        // Read anew on each turn: a retry may have succeeded while a dialog was open, and then the
        // run may end without asking again.
        const QList<RescuedValue> unsaved = m_s.persistence.unsavedValues();
        if (unsaved.isEmpty())
            return true;
        switch (m_s.dialogs.choose(
            quitQuestion(unsaved, m_s.persistence.problem(), m_s.persistence.storeUnread()))) {
        case Choice::Safe:
            return false;
        case Choice::Destructive:
            m_decision = Decision::Discarded;
            return true;
        case Choice::Accept:
            if (saveElsewhere(unsaved)) {
                m_decision = Decision::SavedElsewhere;
                return true;
            }
            // This leaves the switch, not the loop.
            break; // asked again
        }
        // An ending run closes dialogs as if cancelled, so without this check a cancelled folder
        // chooser would bring the question back.
        if (RunEnding::hasBegun())
            return false; // the run ends anyway, and keeps what it must
    }
}

bool UnsavedGuard::saveElsewhere(const QList<RescuedValue>& unsaved)
{
    const std::optional<QString> folder = m_s.dialogs.chooseFolder(
        {u"保存先のフォルダを選択"_s,
         u"保存できていない内容を、このフォルダにテキストファイルとして書き出します。"
         u"USB メモリなど、記録ファイルとは別のディスクを選んでください。"_s});
    if (!folder)
        return false;
    RescueFile file;
    file.written = m_s.clock.now();
    file.storePath = m_s.storePath;
    file.reason = m_s.persistence.problem();
    file.values = unsaved;
    QString error;
    // Success is judged by the error text alone. The file belongs to the user and is not added to
    // m_carried, so it is never deleted here.
    StoreRescue::saveInto(*folder, file, file.written, &error);
    if (error.isEmpty())
        return true;
    m_s.dialogs.alert(u"選んだフォルダに保存できませんでした。"_s, *folder + u"\n理由: "_s + error);
    return false;
}

void UnsavedGuard::keepForNextStart()
{
    m_s.persistence.flush();
    if (m_s.persistence.problem().isEmpty() || m_decision != Decision::None) {
        forgetCarried();
        return;
    }
    // A second call with no edit since, as when a signal follows a cancelled logout, writes no
    // second file.
    if (m_keptCurrent)
        return;
    const StorePersistence::Kept kept = m_s.persistence.keepUnsaved(m_s.places, m_s.clock.now());
    if (!kept.needed) {
        forgetCarried(); // the store's file holds every value
        return;
    }
    if (kept.written.path.isEmpty()) {
        // Nowhere to keep them: the files carried in stay, with what they held.
        std::fprintf(stderr, "保存できなかった内容を保管できませんでした:\n%s\n",
                     kept.written.failures.join(u'\n').toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "保存できなかった内容を保管しました: %s\n",
                 kept.written.path.toLocal8Bit().constData());
    // The order matters: with a and b carried and c just written, a and b are deleted and c alone
    // is then listed. Listing c first would delete it too.
    forgetCarried();
    m_carried = {kept.written.path};
    m_keptCurrent = true;
}

// Call it only when the values are held elsewhere or given up, since the removal is final.
// Clearing the list makes a repeated call harmless.
void UnsavedGuard::forgetCarried()
{
    for (const QString& path : std::as_const(m_carried))
        QFile::remove(path);
    m_carried.clear();
}
