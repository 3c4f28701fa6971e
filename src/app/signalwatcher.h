#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the main thread (through a self-pipe),
// so that a terminated program still quits through its event loop and saves.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
