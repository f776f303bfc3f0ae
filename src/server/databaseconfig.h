#pragma once

#include <QString>

namespace kmp::server {

// Where the server keeps its data, as given by --database: "sqlite:PATH" or
// "postgresql://USER[:PASS]@HOST[:PORT]/DB[?schema=NAME]". The optional schema lets
// several servers or test runs share one PostgreSQL database without meeting.
struct DatabaseConfig
{
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    QString path;      // SQLite file
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString schema;    // PostgreSQL schema; empty means the connection's default

    bool isPostgres() const { return kind == Kind::Postgres; }

    // Throws kmp::Error with a readable message on anything it cannot use.
    static DatabaseConfig parse(const QString &text);

    // For logs and messages: never includes the password.
    QString describe() const;
};

// The default database when none is given: a SQLite file in the working directory.
QString defaultDatabaseSpec();

} // namespace kmp::server
