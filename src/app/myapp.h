#pragma once

#include "prefkeys.h"
#include "prefstore.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The one shared state of the reading, notes, bookmark and PDF windows.
// Every such window holds a reference to this record, never a copy, and redraws on its signals.
// Four fields are views of stored values (the log, the reading text, the notes and the bookmark);
// the rest start afresh at every launch.
class myApp : public QObject
{
    Q_OBJECT

public:
    explicit myApp(PrefStore& store, QObject* parent = nullptr);

    PrefStore& store() const { return m_store; }

    // Status of the background wait; no window shows it.
    QString text() const { return m_text; }
    void setText(const QString& text);

    QString uString90() const { return m_store.text(Keys::ActivityLog); }
    void appendToLog(QStringView piece) { m_store.appendText(Keys::ActivityLog, piece); }
    QString uString0() const { return m_store.text(Keys::ReadingText); }
    void setUString0(const QString& value) { m_store.setText(Keys::ReadingText, value); }
    QString uString() const { return m_store.text(Keys::NotesText); }
    void setUString(const QString& value) { m_store.setText(Keys::NotesText, value); }

    qint64 sp0() const { return m_sp0; }
    qint64 sp1() const { return m_sp1; }
    qint64 sp2() const { return m_sp2; }
    // Reads the loading switches anew, as every text load does first.
    void refreshLoadSwitches();

    qint64 costs() const { return m_costs; }
    void addCosts(qint64 amount);
    bool showCosts() const { return m_showCosts; }
    void setShowCosts(bool show);

    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);

    std::optional<QUrl> pdfURL() const { return m_pdfURL; }
    void setPdfURL(const std::optional<QUrl>& url);

    QString siorifield() const { return m_store.text({Keys::Bookmark.name, m_sioriDefault}); }
    void setSiorifield(const QString& value) { m_store.setText(Keys::Bookmark, value); }

    static constexpr double InitialFontSize = 14;

Q_SIGNALS:
    void textChanged(const QString& text);
    void costsChanged(qint64 costs);
    void showCostsChanged(bool show);
    void fontSizeChanged(double points);
    void pdfURLChanged();

private:
    PrefStore& m_store;
    QString m_text;
    qint64 m_sp1 = 0;
    qint64 m_sp2 = 0;
    qint64 m_costs = 0;
    bool m_showCosts = false;
    double m_fontSize = InitialFontSize;
    std::optional<QUrl> m_pdfURL;
    qint64 m_sp0 = 0;
    QString m_sioriDefault;
};
