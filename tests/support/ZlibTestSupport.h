#pragma once

// Reading compressed files in tests with zlib directly, independent of the
// code under test.

#include <QByteArray>

#include <gtest/gtest.h>

#include <zlib.h>

namespace korvane::test {

// The uncompressed bytes of one zlib stream of at most 1 MiB.
inline QByteArray Unpack(const QByteArray& AData)
{
    QByteArray out(1 << 20, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(AData.constData()), static_cast<uLong>(AData.size())),
              Z_OK);
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

} // namespace korvane::test
