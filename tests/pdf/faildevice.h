#pragma once

#include <QIODevice>

// Passes writes on to another device until `limit` bytes have gone through, then fails like a
// full disk would.
class FailDevice : public QIODevice
{
public:
    FailDevice(QIODevice* target, qint64 limit)
        : m_target(target)
        , m_limit(limit)
    {
        open(QIODevice::WriteOnly);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        if (m_written + len > m_limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_written += len;
        return m_target->write(data, len);
    }

private:
    QIODevice* m_target;
    qint64 m_limit;
    qint64 m_written = 0;
};
