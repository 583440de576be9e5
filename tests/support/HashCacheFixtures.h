#pragma once

// Hash cache files as earlier versions of the program left them.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::test {

// A row of the layout without the change time; Modified in its stored text.
struct TCacheRowWithoutChangeTime {
    QString Path;
    qint64 Size = 0;
    QByteArray Modified;
    QString Hash;
    quint64 Inode = 0;
};

// Writes a cache file at aPath (replacing any) in the table layout used
// before the change time was part of a row, holding aRows.
inline void WriteCacheWithoutChangeTime(const QString& aPath, const std::vector<TCacheRowWithoutChangeTime>& aRows = {})
{
    QFile::remove(aPath);
    sqlite3* db = nullptr;
    const auto fail = [&db](const char* aWhat) {
        const std::string message = std::string(aWhat) + ": " + (db ? sqlite3_errmsg(db) : "no connection");
        sqlite3_close(db);
        throw std::runtime_error(message);
    };
    if (sqlite3_open_v2(QFile::encodeName(aPath).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK)
        fail("open");
    const char* table = "CREATE TABLE files ("
                        "Path VARCHAR2(1024) NOT NULL ON CONFLICT FAIL COLLATE BINARY, "
                        "Size INT64 NOT NULL ON CONFLICT FAIL, "
                        "Modified DATETIME NOT NULL ON CONFLICT FAIL, "
                        "Hash VARCHAR2(64) NOT NULL ON CONFLICT FAIL, "
                        "LastUpdated DATETIME, "
                        "Inode INT64 NOT NULL ON CONFLICT FAIL DEFAULT 0, "
                        "PRIMARY KEY (Path COLLATE BINARY ASC)) WITHOUT ROWID";
    if (sqlite3_exec(db, table, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("create");
    for (const TCacheRowWithoutChangeTime& row : aRows) {
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "insert into files values (?, ?, ?, ?, datetime(), ?)", -1, &insert, nullptr)
            != SQLITE_OK)
            fail("prepare");
        const QByteArray path = QFile::encodeName(row.Path);
        const QByteArray hash = row.Hash.toLatin1();
        sqlite3_bind_text(insert, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, row.Size);
        sqlite3_bind_text(insert, 3, row.Modified.constData(), int(row.Modified.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, qint64(row.Inode));
        const int rc = sqlite3_step(insert);
        sqlite3_finalize(insert);
        if (rc != SQLITE_DONE)
            fail("insert");
    }
    sqlite3_close(db);
}

} // namespace korvane::test
