#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QTabWidget;
class myApp;

// Window "3", "しおり": one short note of where the user stopped reading.
// The field stores the note at every keystroke (an input method's unfinished text only once it
// is committed); the heading below repeats it. Return on an empty field puts the default back.
class BookmarkWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BookmarkWindow(myApp& state, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QLineEdit* field() const { return m_field; }
    QLabel* heading() const { return m_heading; }

    static constexpr int TabWidth = 200;

private:
    void submit();
    void follow();

    myApp& m_state;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_heading = nullptr;
    bool m_following = false; // showing the stored note: not the user's change
};
