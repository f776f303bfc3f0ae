#pragma once

#include <QString>

namespace kmp::server {

// Where the server keeps its data, as given by --database: "sqlite:PATH" or
// "postgresql://USER[:PASS]@HOST[:PORT]/DB[?OPTION=VALUE&...]". The optional schema lets
// several servers or test runs share one PostgreSQL database without meeting. The other
// options are the PostgreSQL client library's own: sslmode, sslrootcert, sslcert, sslkey,
// connect_timeout and passfile. Without a password in the URL the library looks in
// passfile, then in the file named by PGPASSFILE, then in ~/.pgpass, so the password
// need not appear on a command line.
struct DatabaseConfig
{
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    QString path; // SQLite file
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString schema;      // PostgreSQL schema; empty means "public"
    QString sslMode;     // disable, allow, prefer, require, verify-ca, verify-full; empty: the library's default
    QString sslRootCert; // CA certificates the database server's certificate must chain to
    QString sslCert;     // this server's client certificate for the database, and its key
    QString sslKey;
    QString passFile;        // password file in the PostgreSQL format (host:port:db:user:password)
    int connectTimeout = 10; // seconds

    bool isPostgres() const { return kind == Kind::Postgres; }
    // The PostgreSQL schema the tables are in: the one given, else "public".
    QString schemaName() const { return schema.isEmpty() ? QStringLiteral("public") : schema; }

    // Throws kmp::Error with a readable message on anything it cannot use.
    static DatabaseConfig parse(const QString &text);

    // For logs and messages: never includes the password.
    QString describe() const;

    // The PostgreSQL connection options in the form the Qt driver passes on to the client
    // library ("key=value;key=value").
    QString postgresOptions() const;
};

// The default database when none is given: a SQLite file in the working directory.
QString defaultDatabaseSpec();

} // namespace kmp::server
