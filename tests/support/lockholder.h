#ifndef TEST_LOCKHOLDER_H
#define TEST_LOCKHOLDER_H

#include <QProcess>
#include <QString>

// Another program holding the install record store: Debian's sqlcipher tool inside an
// exclusive transaction, until release() or the end of the holder.
class LockHolder
{
public:
    LockHolder() = default;
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder() { release(); }

    // The number of stored records seen once the lock is held; -1 if it could not be taken.
    int lock(const QString &path);
    void release();

private:
    QProcess tool;
};

#endif
