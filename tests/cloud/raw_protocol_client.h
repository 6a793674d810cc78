#pragma once

// A raw client of the store service's protocol, for tests that speak it without the console's own
// client: what it sends is exactly what the test builds, and every frame it gets is kept.

#include "cloud/server_process.h"
#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/tree_changes.h>

#include <QCborMap>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>

namespace qvtest {

using qv::Error;
using qv::cloud::kDefaultAppName;
using qv::cloud::remote::decodeFrame;
using qv::cloud::remote::encodeRequest;
using qv::cloud::remote::Frame;
using qv::cloud::remote::kProtocolVersion;
namespace op = qv::cloud::remote::op;

// A client of the protocol with nothing of the console's own client: it sends frames (or any bytes)
// and keeps every frame it gets.
class RawClient
{
public:
    explicit RawClient(const ServerProcess &server)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
        m_socket->setSslConfiguration(tls);
        QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, [this](const QByteArray &message) {
            try {
                Frame f = decodeFrame(message);
                if (f.kind == Frame::Kind::Push) {
                    m_pushBytes[f.id].append(f.body.toCbor().size());
                    keepWhole(f);
                }
                m_frames.append(f);
            } catch (const Error &e) {
                ADD_FAILURE() << "the service sent a frame that breaks the protocol: " << e.message.toStdString();
            }
        });
        QObject::connect(m_socket.get(), &QWebSocket::disconnected, [this] { m_closed = true; });
        m_socket->open(QUrl(server.url()));
        EXPECT_TRUE(waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState || m_closed; }))
            << "no connection";
    }

    QWebSocket &socket() { return *m_socket; }
    bool closed() const { return m_closed; }
    bool waitClosed(int ms = 20000)
    {
        return waitUntil([this] { return m_closed; }, ms);
    }
    int closeCode() const { return int(m_socket->closeCode()); }

    quint64 send(QLatin1StringView operation, const QCborMap &args = {})
    {
        const quint64 id = m_nextId++;
        m_socket->sendBinaryMessage(encodeRequest(id, operation, args));
        return id;
    }
    quint64 nextId() const { return m_nextId; }

    // The answer (reply or failure) to request `id`, waited for.
    std::optional<Frame> answer(quint64 id, int ms = 20000)
    {
        std::optional<Frame> found;
        waitUntil(
            [&] {
                for (const Frame &f : m_frames) {
                    if (f.id == id && (f.kind == Frame::Kind::Reply || f.kind == Frame::Kind::Failure)) {
                        found = f;
                        return true;
                    }
                }
                return m_closed;
            },
            ms);
        return found;
    }
    Frame call(QLatin1StringView operation, const QCborMap &args = {})
    {
        const auto f = answer(send(operation, args));
        if (!f) {
            ADD_FAILURE() << "no answer to " << QString(operation).toStdString();
            return {};
        }
        return *f;
    }
    // The result of a request that must succeed.
    QCborValue result(QLatin1StringView operation, const QCborMap &args = {})
    {
        const Frame f = call(operation, args);
        EXPECT_EQ(f.kind, Frame::Kind::Reply) << QString(operation).toStdString() << " failed: " << f.error.code.toStdString()
                                              << " " << f.error.message.toStdString();
        return f.body;
    }
    Error refusal(QLatin1StringView operation, const QCborMap &args = {})
    {
        const Frame f = call(operation, args);
        EXPECT_EQ(f.kind, Frame::Kind::Failure) << QString(operation).toStdString() << " was not refused";
        return f.error;
    }

    QCborValue hello(const QString &token = {}, int protocol = kProtocolVersion)
    {
        QCborMap args{{QStringLiteral("protocol"), protocol}, {QStringLiteral("app"), kDefaultAppName}};
        if (!token.isEmpty())
            args.insert(QStringLiteral("token"), token);
        return result(op::kHello, args);
    }
    // Signs in; the session's token.
    QString signIn(const QString &email, const QString &password)
    {
        return result(op::kSignIn, {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .toMap()
            .value(QLatin1StringView("token"))
            .toString();
    }

    QList<Frame> frames(Frame::Kind kind, quint64 id = 0) const
    {
        QList<Frame> out;
        for (const Frame &f : m_frames) {
            if (f.kind == kind && (id == 0 || f.id == id))
                out.append(f);
        }
        return out;
    }
    bool waitFor(Frame::Kind kind, quint64 id, qsizetype count = 1, int ms = 20000)
    {
        return waitUntil([&] { return frames(kind, id).size() >= count; }, ms);
    }
    // Waits for a push of the listener for which pred holds.
    bool waitUntilPush(quint64 sub, const std::function<bool(const QCborValue &)> &pred, int ms = 20000)
    {
        return waitUntil(
            [&] {
                for (const Frame &f : frames(Frame::Kind::Push, sub)) {
                    if (pred(f.body))
                        return true;
                }
                return false;
            },
            ms);
    }
    bool hasEvent(QLatin1StringView name) const
    {
        for (const Frame &f : frames(Frame::Kind::Event)) {
            if (f.event == name)
                return true;
        }
        return false;
    }

    // How many of the listener's pushes were changes of its last result rather than whole ones.
    int changesHeard(quint64 sub) const { return m_changesHeard.value(sub); }
    // The size of each push body of the listener as it came, in bytes.
    QList<qsizetype> pushBytes(quint64 sub) const { return m_pushBytes.value(sub); }

private:
    // A tree or query listener's push that tells only what changed is kept as the whole result it
    // makes of the last one, as the console's client makes it.
    void keepWhole(Frame &f)
    {
        namespace remote = qv::cloud::remote;
        if (f.body.isTag() && quint64(f.body.tag()) == remote::kTagTreeChange) {
            if (const auto last = m_trees.constFind(f.id); last != m_trees.cend()) {
                const qv::cloud::DataSnapshot next = remote::applyTreeChange(*last, f.body.toCbor());
                f.body = remote::encodeSnapshot(next);
                m_trees.insert(f.id, next);
            } else if (const auto answer = m_answers.find(f.id); answer != m_answers.end()) {
                answer->apply(f.body.toCbor());
                f.body = remote::encodeDocuments(answer->answer());
            } else {
                throw remote::protocolError(QStringLiteral("a change before the listener's first result"));
            }
            ++m_changesHeard[f.id];
            return;
        }
        const QCborMap body = f.body.toMap();
        if (body.contains(QLatin1StringView("key")) && body.contains(QLatin1StringView("value")))
            m_trees.insert(f.id, remote::decodeSnapshot(f.body));
        else if (f.body.isArray())
            m_answers[f.id].reset(remote::decodeDocuments(f.body));
    }

    std::unique_ptr<QWebSocket> m_socket = std::make_unique<QWebSocket>();
    QHash<quint64, qv::cloud::DataSnapshot> m_trees;
    QHash<quint64, qv::cloud::remote::FollowedQuery> m_answers;
    QHash<quint64, int> m_changesHeard;
    QHash<quint64, QList<qsizetype>> m_pushBytes;
    QList<Frame> m_frames;
    quint64 m_nextId = 1;
    bool m_closed = false;
};

} // namespace qvtest
