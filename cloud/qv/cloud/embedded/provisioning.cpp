#include "qv/cloud/embedded/provisioning.h"

#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/embedded/secrets.h"
#include "qv/cloud/embedded/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"

#include <qv/clock.h>

#include <QUrl>
#include <QUrlQuery>

namespace qv::cloud::embedded::provisioning {

namespace {

Value defaultInfo()
{
    return RecordMap{{QStringLiteral("efFormat"), ValueList{70, 60}},
                     {QStringLiteral("maintPrevFormat"), ValueList{10, 5}},
                     {QStringLiteral("gestHoriFormat"), ValueList{3, 8}},
                     {QStringLiteral("evDisp"), 0}};
}

void requireCustomerKey(const QString &customer)
{
    if (!isValidKey(customer))
        throw invalidArgument(QStringLiteral("\"%1\" cannot be a customer key: it must be non-empty and may not contain "
                                             "\"/\", \".\", \"#\", \"$\", \"[\", \"]\" or control characters.")
                                  .arg(customer));
}

QString codeOf(const QString &codeOrLink)
{
    const QString text = codeOrLink.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
        if (!code.isEmpty())
            return code;
    }
    return text;
}

} // namespace

VoidFuture createCustomer(EmbeddedStore &store, const QString &customer)
{
    try {
        requireCustomerKey(customer);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    return store.run<Unit>([customer](StoreContext &ctx) {
        const QStringList info{QStringLiteral("customer"), customer, QStringLiteral("info")};
        ctx.db().transaction([&] {
            if (!tree::readStored(ctx.db(), info).isNull())
                throw Error::of(QStringLiteral("The customer %1 already exists.").arg(customer),
                                QStringLiteral("already-exists"));
            tree::writeStored(ctx.db(), info, tree::normalizeForWrite(defaultInfo(), info.join(QLatin1Char('/'))));
        });
        ctx.treeChanged(info);
        return Unit{};
    });
}

Future<QString> createUser(EmbeddedStore &store, const NewUser &user)
{
    try {
        if (!isValidEmail(user.email.trimmed()))
            throw autherrors::invalidEmail();
        if (user.password.size() < kMinimumPasswordLength)
            throw autherrors::weakPassword();
        requireCustomerKey(user.customer);
        if (user.type != 0 && user.type != 1)
            throw invalidArgument(QStringLiteral("The user type is 1 (Operacional) or 0 (Administrativo)."));
    } catch (const Error &e) {
        return Future<QString>::failed(e);
    }
    // The slow hash runs on the thread pool, not on the store's thread.
    return runAsync([password = user.password] { return secrets::hashPassword(password); })
        .flatMap([store = store.shared_from_this(), user](const QString &hash) {
            return store->run<QString>([user, hash](StoreContext &ctx) {
                const QString uid = secrets::randomAlphanumeric(28);
                const QStringList account{QStringLiteral("usr"), uid};
                const QStringList record{QStringLiteral("customer"), user.customer, QStringLiteral("user"), uid};
                ctx.db().transaction([&] {
                    if (tree::readStored(ctx.db(), {QStringLiteral("customer"), user.customer, QStringLiteral("info")})
                            .isNull())
                        throw notFound(QStringLiteral("The customer %1 does not exist; create it first.").arg(user.customer));
                    authstore::UserRow row;
                    row.uid = uid;
                    row.email = user.email.trimmed();
                    row.displayName = user.name;
                    row.passwordHash = hash;
                    row.createdMs = Clock::nowMs();
                    authstore::insertUser(ctx.db(), row);
                    tree::writeStored(ctx.db(), account,
                                      tree::normalizeForWrite(RecordMap{{QStringLiteral("bid"), user.customer},
                                                                        {QStringLiteral("type"), user.type},
                                                                        {QStringLiteral("usrGp"), user.sector}},
                                                              account.join(QLatin1Char('/'))));
                    tree::writeStored(ctx.db(), record,
                                      tree::normalizeForWrite(RecordMap{{QStringLiteral("name"), user.name},
                                                                        {QStringLiteral("email"), row.email},
                                                                        {QStringLiteral("type"), user.type},
                                                                        {QStringLiteral("usrGp"), user.sector},
                                                                        {QStringLiteral("status"), 1},
                                                                        {QStringLiteral("active"), true}},
                                                              record.join(QLatin1Char('/'))));
                });
                ctx.treeChanged(account);
                ctx.treeChanged(record);
                return uid;
            });
        });
}

Future<QList<UserSummary>> listUsers(EmbeddedStore &store, const QString &customer)
{
    return store.run<QList<UserSummary>>([customer](StoreContext &ctx) {
        QList<UserSummary> out;
        for (const authstore::UserRow &row : authstore::listUsers(ctx.db())) {
            const Value account = tree::readStored(ctx.db(), {QStringLiteral("usr"), row.uid});
            UserSummary s;
            s.uid = row.uid;
            s.email = row.email;
            s.name = row.displayName;
            s.customer = account[QStringLiteral("bid")].toString();
            s.type = account[QStringLiteral("type")];
            s.sector = account[QStringLiteral("usrGp")].toString();
            if (customer.isEmpty() || s.customer == customer)
                out << s;
        }
        return out;
    });
}

VoidFuture resetPassword(EmbeddedStore &store, const QString &codeOrLink, const QString &newPassword)
{
    if (newPassword.size() < kMinimumPasswordLength)
        return VoidFuture::failed(autherrors::weakPassword());
    const QString code = codeOf(codeOrLink);
    return runAsync([newPassword] { return secrets::hashPassword(newPassword); })
        .flatMap([store = store.shared_from_this(), code](const QString &hash) {
            return store->run<Unit>([code, hash](StoreContext &ctx) {
                ctx.db().transaction([&] {
                    const QString uid =
                        authstore::consumeActionCode(ctx.db(), code, QStringLiteral("resetPassword"), Clock::nowMs());
                    authstore::setPasswordHash(ctx.db(), uid, hash);
                });
                ctx.sessionsChanged();
                return Unit{};
            });
        });
}

} // namespace qv::cloud::embedded::provisioning
