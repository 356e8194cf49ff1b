#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#if defined(TARN_SANITIZE_BUILD)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

// Resident memory figures of a process from /proc (Linux), in KiB; -1 when unreadable.
namespace procmem {

inline qint64 statusField(const QString &pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentKiB(const QString &pid = QStringLiteral("self"))
{
    return statusField(pid, "VmRSS");
}

inline qint64 peakResidentKiB(const QString &pid = QStringLiteral("self"))
{
    return statusField(pid, "VmHWM");
}

// Starts a new peak: the next peakResidentKiB() covers only what comes after.
inline bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Bytes the allocator has handed out and not had back (the sanitizer's own count in that
// build); -1 where neither can tell.
inline qint64 heapInUseBytes()
{
#if defined(TARN_SANITIZE_BUILD)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

} // namespace procmem
