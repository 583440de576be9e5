#pragma once

// A Photos library's database as the scanner reads it: the asset table and
// the table of the names the pictures were imported under, with the rows
// given, written with bound values.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

namespace photos_test {

struct TAssetRow
{
    QString Directory;
    QString FileName;
    QString UUID;
    QString OriginalName;
    bool WithAttributes = true;
};

inline void Exec(sqlite3* ADb, const char* ASql)
{
    ASSERT_EQ(sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(ADb);
}

// The library's database with the rows given, written with bound values.
inline void WriteDatabase(const QString& APath, const std::vector<TAssetRow>& ARows)
{
    QDir().mkpath(QFileInfo(APath).path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(APath).constData(), &db), SQLITE_OK);
    Exec(db, "create table ZASSET (Z_PK integer primary key, ZDIRECTORY varchar, ZFILENAME varchar, ZUUID varchar)");
    Exec(db, "create table ZADDITIONALASSETATTRIBUTES (Z_PK integer primary key, ZASSET integer, "
             "ZORIGINALFILENAME varchar)");
    int key = 0;
    for (const TAssetRow& row : ARows) {
        ++key;
        sqlite3_stmt* asset = nullptr;
        sqlite3_prepare_v2(db, "insert into ZASSET values (?, ?, ?, ?)", -1, &asset, nullptr);
        sqlite3_bind_int(asset, 1, key);
        const QByteArray dir = row.Directory.toUtf8(), file = row.FileName.toUtf8(), uuid = row.UUID.toUtf8();
        sqlite3_bind_text(asset, 2, dir.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset, 3, file.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset, 4, uuid.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(asset), SQLITE_DONE);
        sqlite3_finalize(asset);
        if (!row.WithAttributes)
            continue;
        sqlite3_stmt* att = nullptr;
        sqlite3_prepare_v2(db, "insert into ZADDITIONALASSETATTRIBUTES (ZASSET, ZORIGINALFILENAME) values (?, ?)", -1,
                           &att, nullptr);
        sqlite3_bind_int(att, 1, key);
        const QByteArray original = row.OriginalName.toUtf8();
        sqlite3_bind_text(att, 2, original.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(att), SQLITE_DONE);
        sqlite3_finalize(att);
    }
    sqlite3_close(db);
}

} // namespace photos_test
