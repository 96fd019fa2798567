#ifndef TEST_ARRIVALS_H
#define TEST_ARRIVALS_H

#include <QByteArray>
#include <QIODevice>

#include <cstring>

// Bytes that arrive in pieces and are taken from the front, the way a socket hands them
// to a reader: sequential, with bytesAvailable() telling exactly what has arrived.
class Arrivals : public QIODevice
{
public:
    Arrivals() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void arrive(const QByteArray &bytes) { waiting += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return waiting.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *into, qint64 most) override
    {
        const int n = int(qMin<qint64>(most, waiting.size()));
        if (n > 0)
            std::memcpy(into, waiting.constData(), size_t(n));
        waiting.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray waiting;
};

#endif
