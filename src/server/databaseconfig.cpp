#include "databaseconfig.h"

#include "error.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace kmp::server {

QString defaultDatabaseSpec()
{
    return QStringLiteral("sqlite:kmp-appserver.db");
}

DatabaseConfig DatabaseConfig::parse(const QString &text)
{
    DatabaseConfig c;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        c.kind = Kind::Sqlite;
        c.path = text.mid(7);
        if (c.path.startsWith(QLatin1String("//")))
            c.path = c.path.mid(2);
        if (c.path.isEmpty())
            throw kmp::Error(QStringLiteral("Banco SQLite sem caminho: use sqlite:CAMINHO."));
        return c;
    }
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw kmp::Error(QStringLiteral("Endereço PostgreSQL inválido: %1").arg(url.errorString()));
        c.kind = Kind::Postgres;
        c.host = url.host();
        c.port = url.port(5432);
        c.user = url.userName(QUrl::FullyDecoded);
        c.password = url.password(QUrl::FullyDecoded);
        c.database = url.path(QUrl::FullyDecoded).mid(1);
        if (c.database.isEmpty())
            throw kmp::Error(QStringLiteral("Endereço PostgreSQL sem o nome do banco: postgresql://USUÁRIO@HOST:PORTA/BANCO"));
        const QUrlQuery query(url);
        QStringList seen;
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (seen.contains(key))
                throw kmp::Error(QStringLiteral("Opção repetida no endereço PostgreSQL: %1").arg(key));
            seen << key;
            if (key == QLatin1String("schema")) {
                // The schema name goes into SQL text (search_path), so only plain names pass.
                static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
                if (!plain.match(value).hasMatch())
                    throw kmp::Error(QStringLiteral("Nome de schema inválido: %1").arg(value));
                c.schema = value;
            } else if (key == QLatin1String("sslmode")) {
                static const QStringList modes{QStringLiteral("disable"),   QStringLiteral("allow"),
                                               QStringLiteral("prefer"),    QStringLiteral("require"),
                                               QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
                if (!modes.contains(value))
                    throw kmp::Error(QStringLiteral("sslmode inválido: \"%1\". Use %2.")
                                         .arg(value.left(40), modes.join(QStringLiteral(", "))));
                c.sslMode = value;
            } else if (key == QLatin1String("connect_timeout")) {
                bool ok = false;
                const int seconds = value.toInt(&ok);
                if (!ok || seconds < 1 || seconds > 3600)
                    throw kmp::Error(QStringLiteral("connect_timeout precisa ser um número de segundos de 1 a 3600."));
                c.connectTimeout = seconds;
            } else if (key == QLatin1String("sslrootcert") || key == QLatin1String("sslcert") || key == QLatin1String("sslkey")
                       || key == QLatin1String("passfile")) {
                // The driver separates options with ';' and the library reads a control
                // character as part of the path: neither can be passed on faithfully.
                if (value.isEmpty() || value.contains(QLatin1Char(';'))
                    || std::any_of(value.begin(), value.end(), [](QChar ch) { return ch.unicode() < 0x20; }))
                    throw kmp::Error(QStringLiteral("Caminho inválido na opção %1 do endereço PostgreSQL.").arg(key));
                if (!QFileInfo(value).isFile())
                    throw kmp::Error(
                        QStringLiteral("O arquivo %1 (opção %2 do endereço PostgreSQL) não existe.").arg(value, key));
                (key == QLatin1String("sslrootcert") ? c.sslRootCert
                 : key == QLatin1String("sslcert")   ? c.sslCert
                 : key == QLatin1String("sslkey")    ? c.sslKey
                                                     : c.passFile) = value;
            } else {
                throw kmp::Error(QStringLiteral("Opção desconhecida no endereço PostgreSQL: %1 (aceitas: schema, "
                                                "sslmode, sslrootcert, sslcert, sslkey, connect_timeout, passfile)")
                                     .arg(key.left(40)));
            }
        }
        return c;
    }
    throw kmp::Error(QStringLiteral("Banco de dados não reconhecido: \"%1\". Use sqlite:CAMINHO ou "
                                    "postgresql://USUÁRIO[:SENHA]@HOST:PORTA/BANCO.")
                         .arg(text));
}

QString DatabaseConfig::describe() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite:%1").arg(path);
    QString s = QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
    QStringList options;
    if (!schema.isEmpty())
        options << QStringLiteral("schema=") + schema;
    if (!sslMode.isEmpty())
        options << QStringLiteral("sslmode=") + sslMode;
    if (!options.isEmpty())
        s += QLatin1Char('?') + options.join(QLatin1Char('&'));
    return s;
}

namespace {

// A value as the PostgreSQL library reads it in a connection string.
QString conninfoValue(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString DatabaseConfig::postgresOptions() const
{
    QStringList out{QStringLiteral("connect_timeout=%1").arg(connectTimeout)};
    const std::pair<const char *, const QString *> files[] = {{"sslmode", &sslMode},
                                                              {"sslrootcert", &sslRootCert},
                                                              {"sslcert", &sslCert},
                                                              {"sslkey", &sslKey},
                                                              {"passfile", &passFile}};
    for (const auto &[key, value] : files)
        if (!value->isEmpty())
            out << QLatin1String(key) + QLatin1Char('=') + conninfoValue(*value);
    return out.join(QLatin1Char(';'));
}

} // namespace kmp::server
