#pragma once

#include <QString>

#include <cstdint>

// What the machine is, for the log's summary line.
namespace SystemInfoLinux {

// The first "model name" of /proc/cpuinfo, trimmed; empty when there is none.
QString ProcessorName();
// The same, read from the text of a cpuinfo file.
QString ProcessorNameFromCpuInfo(const QByteArray& CpuInfo);
// The usable physical memory in bytes (what the kernel manages); 0 when unknown.
std::uint64_t PhysicalMemory();

} // namespace SystemInfoLinux
