// How long a refused sign-in takes for an address that has an account (wrong password) and for one
// that has none: the two must not tell them apart (goal: within 1.5x of each other).
//
//   build/bench/bench_sign_in [attempts]

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/provisioning.h>
#include <qv/settings.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

template<class T>
bool finished(const qv::Future<T> &f)
{
    return f.waitForFinished(60000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int attempts = argc > 1 ? std::atoi(argv[1]) : 8;
    QTemporaryDir dir;
    qv::InstallationSettings settings;
    settings.storePath = dir.filePath(QStringLiteral("store.sqlite"));
    settings.outboxPath = dir.filePath(QStringLiteral("outbox"));
    settings.failedSignInLimit = 1000000; // measure the refusals, not the limit
    qv::InstallationSettings::setInstance(settings);
    auto store = qv::cloud::embedded::EmbeddedStore::open(settings.storePath);
    namespace provisioning = qv::cloud::embedded::provisioning;
    finished(provisioning::createCustomer(*store, QStringLiteral("b1")));
    finished(provisioning::createUser(*store, {QStringLiteral("ana@example.com"), QStringLiteral("segredo-forte-1"),
                                               QStringLiteral("b1"), QStringLiteral("Ana"), 0, QStringLiteral("0;Obras")}));
    auto cloud = qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {});
    finished(cloud);
    auto auth = cloud.value()->auth();

    const auto time = [&](const QString &email) {
        // One attempt first: the unknown address's stand-in hash is made once per run.
        finished(auth->signInWithEmailAndPassword(email, QStringLiteral("errada")));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < attempts; ++i)
            finished(auth->signInWithEmailAndPassword(email, QStringLiteral("errada")));
        return double(timer.elapsed()) / attempts;
    };
    const double wrong = time(QStringLiteral("ana@example.com"));
    const double unknown = time(QStringLiteral("bia@example.com"));
    std::printf("refused sign-in: wrong password %.1f ms, unknown address %.1f ms (ratio %.2f)\n", wrong, unknown,
                wrong > 0 ? unknown / wrong : 0.0);
    return 0;
}
