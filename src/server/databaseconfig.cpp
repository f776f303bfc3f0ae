#include "databaseconfig.h"

#include "error.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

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
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key != QLatin1String("schema"))
                throw kmp::Error(QStringLiteral("Opção desconhecida no endereço PostgreSQL: %1").arg(key));
            // The schema name goes into SQL text (search_path), so only plain names pass.
            static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
            if (!plain.match(value).hasMatch())
                throw kmp::Error(QStringLiteral("Nome de schema inválido: %1").arg(value));
            c.schema = value;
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
    if (!schema.isEmpty())
        s += QStringLiteral("?schema=") + schema;
    return s;
}

} // namespace kmp::server
