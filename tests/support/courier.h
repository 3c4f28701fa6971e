#pragma once

// A courier between folders that delivers files the way sync engines do, step by step as a test
// drives it, so that the diary's sync can be tested against each of their habits without a real
// engine's timing: files arrive in random order; a file may first arrive as a prefix of itself
// (the engine copied it while it grew) and later whole; a file may arrive twice; a file arrives
// through a temporary file beside it (".syncthing.NAME.tmp", itself written in parts) and a rename,
// or is overwritten in place (truncated, then written, perhaps in two parts: a copy onto a network
// share or a USB stick), and a file deleted in one folder is deleted in the others. Delays are
// counted in steps, never in time, and every choice comes from one seed: the same seed and the
// same writes give the same run.
//
// The courier remembers what each folder held when it last looked and what it left there itself,
// so a file it delivered is never carried back as a change of the folder it went to. A file that
// changes in a folder while a delivery to it is still on its way has two writers; real engines
// then keep a conflict copy. The courier does not: it keeps the folder's own change, stops that
// delivery and lists the conflict (conflicts()), which a test of one-writer-per-file asserts empty.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

class Courier
{
public:
    // What the run did, so that a test can see it exercised what it claims.
    struct Counts
    {
        int deliveries = 0;  // a version of a file put in place whole
        int prefixes = 0;    // the file left holding a strict prefix of the version on its way
        int duplicates = 0;  // a version put in place once more
        int renames = 0;     // put in place by renaming a temporary file
        int overwrites = 0;  // put in place by truncating and writing the file itself
        int tempPartial = 0; // a temporary file left holding part of what it will hold
        int removals = 0;
    };

    // Carries every change of each of `folders` to all the others.
    Courier(QStringList folders, quint64 seed)
        : m_folders(std::move(folders))
        , m_seed(seed)
        , m_random(seed)
    {
    }

    // The seed in COURIER_SEED, else a fresh one; printed either way, so a failed run can be
    // replayed.
    static quint64 seedFromEnvironment()
    {
        bool given = false;
        quint64 seed = qEnvironmentVariable("COURIER_SEED").toULongLong(&given);
        if (!given)
            seed = std::random_device{}() * 0x100000000ull + std::random_device{}();
        std::printf("courier seed %llu (COURIER_SEED=%llu replays it)\n", (unsigned long long)seed,
                    (unsigned long long)seed);
        std::fflush(stdout);
        return seed;
    }

    quint64 seed() const { return m_seed; }
    const Counts& counts() const { return m_counts; }
    QStringList conflicts() const { return m_conflicts; }
    // One line per action taken, in order.
    const QStringList& trace() const { return m_trace; }
    bool idle() const { return m_lanes.empty(); }

    // Whether `name` is a temporary file of the courier's (the form Syncthing uses).
    static bool isTemporary(const QString& name)
    {
        return name.startsWith(QStringLiteral(".syncthing.")) && name.endsWith(QStringLiteral(".tmp"));
    }

    // Looks at every folder, as an engine's scan does: each file that is new, changed or gone since
    // the courier last saw it there (or left it there) is that folder's change, and its deliveries
    // to every other folder are planned.
    void collect()
    {
        for (int from = 0; from < int(m_folders.size()); ++from) {
            std::map<QString, std::pair<QByteArray, QFileDevice::Permissions>> now;
            QDirIterator it(m_folders[from], QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (isTemporary(it.fileName()))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue; // not readable now: seen at a later look
                now[QDir(m_folders[from]).relativeFilePath(path)] = {file.readAll(), file.permissions()};
            }
            for (const auto& [path, found] : now) {
                const Place place{from, path};
                if (known(place) == found.first)
                    continue;
                changed(place, found.first, found.second);
            }
            std::vector<QString> gone;
            for (const auto& [place, bytes] : m_known) {
                if (place.first == from && bytes && !now.count(place.second))
                    gone.push_back(place.second);
            }
            for (const QString& path : gone)
                changed({from, path}, std::nullopt, {});
        }
    }

    // Takes one step: one action of a delivery whose delay has passed, chosen at random among
    // them (nothing, when every delivery still waits). False when no delivery is left.
    bool step()
    {
        if (m_lanes.empty())
            return false;
        ++m_step;
        std::vector<Place> ready;
        for (const auto& [place, lane] : m_lanes) {
            if (lane.front().readyAt <= m_step)
                ready.push_back(place);
        }
        if (!ready.empty()) {
            const Place place = ready[below(ready.size())];
            std::deque<Action>& lane = m_lanes[place];
            const Action action = lane.front();
            lane.pop_front();
            if (!lane.empty())
                lane.front().readyAt = m_step + lane.front().delay;
            perform(place, action);
            if (m_lanes.count(place) && m_lanes[place].empty())
                m_lanes.erase(place);
        }
        return !m_lanes.empty();
    }

    // Delivers everything: afterwards each folder holds every file of the others, identical.
    void finish()
    {
        for (;;) {
            collect();
            if (m_lanes.empty())
                return;
            while (step()) {
            }
        }
    }

private:
    using Place = std::pair<int, QString>; // a folder's index, a path relative to it

    enum class Kind { WriteTemp, AppendTemp, Rename, Overwrite, Append, Remove };
    struct Action
    {
        Kind kind;
        QByteArray bytes;                 // what is written (a temporary file's part)
        std::optional<QByteArray> result; // what the file holds once the action is done
        QByteArray version;               // the whole version this action helps deliver
        QFileDevice::Permissions permissions;
        int delay = 0;      // steps after the previous action of the same file
        qint64 readyAt = 0; // set once it is the next action of its file
        bool again = false; // a part of delivering the version once more
    };

    std::size_t below(std::size_t n) { return std::size_t(m_random() % n); }
    bool chance(int inN) { return below(std::size_t(inN)) == 0; }
    int delay() { return int(below(4)); }

    std::optional<QByteArray> known(const Place& place) const
    {
        const auto it = m_known.find(place);
        return it == m_known.end() ? std::nullopt : it->second;
    }

    QString fullPath(const Place& place) const { return m_folders[place.first] + u'/' + place.second; }
    QString tempPath(const Place& place) const
    {
        const QFileInfo target(fullPath(place));
        return target.path() + QStringLiteral("/.syncthing.") + target.fileName() + QStringLiteral(".tmp");
    }

    static std::optional<QByteArray> onDisk(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // The folder `place.first` changed the file (nothing: deleted it).
    void changed(const Place& place, const std::optional<QByteArray>& bytes,
                 QFileDevice::Permissions permissions)
    {
        if (const auto lane = m_lanes.find(place); lane != m_lanes.end()) {
            m_conflicts.append(QStringLiteral("%1 changed in folder %2 while a delivery to it was on its way")
                                   .arg(place.second)
                                   .arg(place.first));
            QFile::remove(tempPath(place));
            m_lanes.erase(lane);
        }
        m_known[place] = bytes;
        for (int to = 0; to < int(m_folders.size()); ++to) {
            if (to == place.first)
                continue;
            const Place there{to, place.second};
            if (bytes)
                planDelivery(there, *bytes, permissions);
            else if (known(there) || m_lanes.count(there))
                plan(there, {Kind::Remove, {}, std::nullopt, {}, {}, delay(), 0});
        }
    }

    void plan(const Place& place, Action action)
    {
        std::deque<Action>& lane = m_lanes[place];
        if (lane.empty())
            action.readyAt = m_step + action.delay;
        lane.push_back(std::move(action));
    }

    // Puts `bytes` in place, a part of `version` (the whole of it, or a prefix delivered first).
    void planWhole(const Place& place, const QByteArray& bytes, const QByteArray& version,
                   QFileDevice::Permissions permissions, bool again = false)
    {
        const auto cut = [&] { return 1 + qsizetype(below(std::size_t(bytes.size() - 1))); };
        const auto add = [&](Kind kind, const QByteArray& written, const std::optional<QByteArray>& result) {
            plan(place, {kind, written, result, version, permissions, delay(), 0, again});
        };
        if (chance(3)) {
            // In place: truncated, then written, in two parts half the time.
            if (bytes.size() >= 2 && chance(2)) {
                const qsizetype at = cut();
                add(Kind::Overwrite, bytes.left(at), bytes.left(at));
                add(Kind::Append, bytes.mid(at), bytes);
            } else {
                add(Kind::Overwrite, bytes, bytes);
            }
            return;
        }
        // Through a temporary file, itself written in two parts half the time.
        if (bytes.size() >= 2 && chance(2)) {
            const qsizetype at = cut();
            add(Kind::WriteTemp, bytes.left(at), std::nullopt);
            add(Kind::AppendTemp, bytes.mid(at), std::nullopt);
        } else {
            add(Kind::WriteTemp, bytes, std::nullopt);
        }
        add(Kind::Rename, {}, bytes);
    }

    void planDelivery(const Place& place, const QByteArray& bytes, QFileDevice::Permissions permissions)
    {
        // A prefix first, as an engine that copied the file while it was being written delivers it.
        if (bytes.size() >= 2 && chance(2))
            planWhole(place, bytes.left(1 + qsizetype(below(std::size_t(bytes.size() - 1)))), bytes,
                      permissions);
        planWhole(place, bytes, bytes, permissions);
        if (chance(3))
            planWhole(place, bytes, bytes, permissions, true); // and once more
    }

    void perform(const Place& place, const Action& action)
    {
        const QString target = fullPath(place);
        const QString temp = tempPath(place);
        const bool touchesTarget = action.kind != Kind::WriteTemp && action.kind != Kind::AppendTemp;
        const std::optional<QByteArray> before = onDisk(target);
        if (touchesTarget && before != known(place)) {
            // Someone else wrote the file since the courier last looked: that change is collected
            // at the next look, and this delivery goes no further.
            m_conflicts.append(
                QStringLiteral("%1 in folder %2 was changed there while a delivery to it was on its way")
                    .arg(place.second)
                    .arg(place.first));
            QFile::remove(temp);
            m_lanes.erase(place);
            return;
        }
        QDir().mkpath(QFileInfo(target).path());
        QString what;
        switch (action.kind) {
        case Kind::WriteTemp:
        case Kind::AppendTemp: {
            QFile file(temp);
            const auto mode = action.kind == Kind::WriteTemp ? QIODevice::Truncate : QIODevice::Append;
            file.open(QIODevice::WriteOnly | mode);
            file.write(action.bytes);
            file.close();
            file.setPermissions(action.permissions);
            if (action.kind == Kind::AppendTemp)
                ++m_counts.tempPartial; // the temporary file held a part until now
            what = action.kind == Kind::WriteTemp ? QStringLiteral("temp") : QStringLiteral("temp+");
            break;
        }
        case Kind::Rename:
            // rename(2) replaces the file at once: a reader sees the old one or the new one.
            std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData());
            ++m_counts.renames;
            what = QStringLiteral("rename");
            break;
        case Kind::Overwrite:
        case Kind::Append: {
            QFile file(target);
            const auto mode = action.kind == Kind::Overwrite ? QIODevice::Truncate : QIODevice::Append;
            file.open(QIODevice::WriteOnly | mode);
            file.write(action.bytes);
            file.close();
            file.setPermissions(action.permissions);
            if (action.kind == Kind::Overwrite)
                ++m_counts.overwrites;
            what = action.kind == Kind::Overwrite ? QStringLiteral("overwrite") : QStringLiteral("append");
            break;
        }
        case Kind::Remove:
            QFile::remove(target);
            ++m_counts.removals;
            what = QStringLiteral("remove");
            break;
        }
        if (touchesTarget) {
            m_known[place] = action.result;
            if (action.result && *action.result == action.version) {
                ++m_counts.deliveries;
                if (action.again)
                    ++m_counts.duplicates;
            } else if (action.result && action.result->size() < action.version.size()) {
                ++m_counts.prefixes;
            }
        }
        m_trace.append(QStringLiteral("step %1: %2 %3 into folder %4 (%5 bytes)")
                           .arg(m_step)
                           .arg(what, place.second)
                           .arg(place.first)
                           .arg(onDisk(target).value_or(QByteArray()).size()));
    }

    QStringList m_folders;
    quint64 m_seed;
    std::mt19937_64 m_random;
    qint64 m_step = 0;
    std::map<Place, std::optional<QByteArray>> m_known;
    std::map<Place, std::deque<Action>> m_lanes;
    Counts m_counts;
    QStringList m_conflicts;
    QStringList m_trace;
};
