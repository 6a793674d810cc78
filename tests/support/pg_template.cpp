// Provisions the template database that every test of the PostgreSQL back end copies into a database
// of its own (scripts/pg_test_cluster.sh runs it once the test cluster has started).
//   qvtest_pg_template "<libpq connection string of the cluster's postgres database>"

#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_schema.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvtest_pg_template '<connection string>'\n");
        return 2;
    }
    const QString cluster = QString::fromUtf8(argv[1]);
    try {
        qv::cloud::postgres::PgConnection admin;
        admin.open(cluster);
        admin.exec(QStringLiteral("CREATE DATABASE qv_template"));
        {
            qv::cloud::postgres::PgConnection db;
            db.open(cluster + QStringLiteral(" dbname=qv_template"));
            qv::cloud::postgres::provision(db);
        }
        admin.exec(QStringLiteral("ALTER DATABASE qv_template IS_TEMPLATE true"));
    } catch (const qv::Error &e) {
        std::fprintf(stderr, "qvtest_pg_template: %s (%s)\n", qPrintable(e.message), qPrintable(e.code));
        return 1;
    }
    return 0;
}
