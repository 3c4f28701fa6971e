#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The background check that every folder below a chosen one is readable, as the activity panel
// sees it: a start command and two status lines. The panel is handed one by the application and
// never learns how the check walks.
class DirectoryCheck : public QObject
{
    Q_OBJECT

public:
    // Returns the chosen folder, or nothing when the chooser was cancelled.
    using FolderChooser = std::function<std::optional<QString>()>;

    // How far the list of findings goes: to the end of the walk; not yet, the walk is still
    // looking past the finding it reported; or it was stopped (a newer check) before its end.
    enum class Listing { Complete, Looking, Stopped };

    using QObject::QObject;

    virtual QString label6() const = 0;
    virtual QString label7() const = 0;
    // The folders that the last result found, one line each as standard output names them, the
    // first few hundred in the order found; and how many it found in all. The result is shown at
    // the first finding; the rest are found after it and come with findingsChanged().
    virtual QStringList findings() const { return {}; }
    virtual qsizetype findingCount() const { return 0; }
    virtual Listing listing() const { return Listing::Complete; }
    // Why the last check could not start ("見つかりません"), or empty.
    virtual QString failureReason() const { return {}; }
    // The "ディレクトリチェック起動" action. Returns once the check has been started or the
    // chooser was cancelled; never waits for the walk.
    virtual void startDirectoryCheck(const FolderChooser& selectDirectory) = 0;
    // At quit: cancels running checks and drops their results, without waiting for them.
    virtual void shutdown() = 0;

Q_SIGNALS:
    void labelsChanged();
    // findings(), findingCount() or listing() changed without the two lines.
    void findingsChanged();
};
