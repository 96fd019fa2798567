#ifndef TEST_SQLITETOOLS_H
#define TEST_SQLITETOOLS_H

#include <QString>

// Looks at a database file from outside our driver: its header, and Debian's own command
// line tools (plain SQLite and SQLCipher) run as child processes.
namespace SqliteTools
{

struct Run {
    bool started = false;
    int exitCode = -1;
    QString output; // standard output and error merged
};

// True when the file starts with the header every unencrypted SQLite file has.
bool hasPlainHeader(const QString &path);
// True when the raw bytes of the file contain the text (UTF-8).
bool fileContains(const QString &path, const QString &text);

// Runs the plain sqlite3 tool on the file with the SQL on standard input.
Run plainSqlite(const QString &path, const QString &sql);
// Runs the sqlcipher tool on the file, keyed with the password first.
Run sqlcipher(const QString &path, const QString &password, const QString &sql);

} // namespace SqliteTools

#endif
