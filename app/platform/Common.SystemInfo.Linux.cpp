/*
 * Reads the processor name from the kernel's cpuinfo text and works out the memory size from two
 * sysconf values. Both report an unknown value as empty or zero instead of failing, so the results
 * can go straight into a log line.
 */
#include "Common.SystemInfo.Linux.h"

#include <QFile>

#include <unistd.h>

namespace SystemInfoLinux {

QString ProcessorNameFromCpuInfo(const QByteArray& CpuInfo)
{
    for (const QByteArray& line : CpuInfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // x86 names it "model name"; some other architectures only "Model".
        const QByteArray key = line.left(colon).trimmed();
        // The key must match exactly, so the numeric x86 line "model : 158" is passed over. The
        // value is all that follows the first colon, later colons included.
        if (key == "model name" || key == "Model")
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return QString();
}

QString ProcessorName()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return ProcessorNameFromCpuInfo(file.readAll());
}

std::uint64_t PhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes
    // give 17179869184 bytes.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace SystemInfoLinux
