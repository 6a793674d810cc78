// The store service's protocol on a query's answer shaped like a module's day (514 log records of
// about 340 bytes of CBOR each): the service's encoding of the reply and the client's reading of
// it (straight from the bytes, and through the value tree as before), each whole and in its steps.
// And a listener's pushes as the client applies them to its last result: one changed document of
// an answer of 1,750 (a day of engine events), one added at its head and taken away again, and one
// changed child of a node of 500 (the module list).
//
//   bench_protocol [benchmark flags]

#include "qv/cloud/remote/protocol.h"
#include "qv/cloud/remote/tree_changes.h"

#include <benchmark/benchmark.h>

#include <QCborMap>

namespace {

using namespace qv;
using namespace qv::cloud;

QuerySnapshot moduleDay()
{
    QuerySnapshot s;
    const qint64 start = 1765854000000;
    for (int i = 0; i < 514; ++i) {
        DocumentSnapshot d;
        const qint64 dt = start + i * 168000;
        d.id = QStringLiteral("%1_MOD-0042").arg(dt);
        d.path = QStringLiteral("customer/demo/log/") + d.id;
        d.exists = true;
        d.data = RecordMap{{QStringLiteral("DT"), Value(dt)},
                           {QStringLiteral("TL"), Value(QStringLiteral("MOD-0042"))},
                           {QStringLiteral("engiEvent"), Value(qint64(i % 7))},
                           {QStringLiteral("temp"), Value(21.5 + i * 0.01)},
                           {QStringLiteral("humidity"), Value(55.25 - i * 0.003)},
                           {QStringLiteral("voltage"), Value(12.8)},
                           {QStringLiteral("current"), Value(1.75 + i * 0.001)},
                           {QStringLiteral("rpm"), Value(qint64(1500 + i))},
                           {QStringLiteral("state"), Value(QStringLiteral("running"))},
                           {QStringLiteral("alarm"), Value(i % 50 == 0)},
                           {QStringLiteral("operator"), Value(QStringLiteral("Jo\u00e3o Silva"))},
                           {QStringLiteral("note"), Value()},
                           {QStringLiteral("pos"), Value(GeoPoint{-23.55 + i * 1e-5, -46.63})},
                           {QStringLiteral("flags"), Value(ValueList{Value(qint64(1)), Value(qint64(4)), Value(2.5)})},
                           {QStringLiteral("extra"), Value(RecordMap{{QStringLiteral("fw"), Value(QStringLiteral("3.2.1"))},
                                                                     {QStringLiteral("seq"), Value(qint64(i))}})}};
        s.docs.append(std::move(d));
    }
    return s;
}

const QuerySnapshot &day()
{
    static const QuerySnapshot s = moduleDay();
    return s;
}

// As the service answers: written straight to CBOR.
void BM_EncodeReply(benchmark::State &state)
{
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray frame = remote::encodeDocumentsReply(1, day());
        bytes = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["bytes"] = double(bytes);
}

// Through a tree of QCborValue, as the service answered before.
void BM_EncodeReplyThroughTree(benchmark::State &state)
{
    for (auto _ : state) {
        const QByteArray frame = remote::encodeReply(1, remote::encodeDocuments(day()));
        benchmark::DoNotOptimize(frame.data());
    }
}

// As the client reads it: the frame's members, then the body straight from its bytes.
void BM_ReadReply(benchmark::State &state)
{
    const QByteArray frame = remote::encodeDocumentsReply(1, day());
    for (auto _ : state) {
        const QuerySnapshot s = remote::readDocuments(remote::decodeFrame(frame, remote::FrameBody::Bytes).bodyCbor);
        if (s.docs.size() != day().docs.size() || s.docs.last().data != day().docs.last().data)
            state.SkipWithError("the read day differs");
        benchmark::DoNotOptimize(&s);
    }
}

// Through a tree of QCborValue, as the client read it before.
void BM_DecodeReply(benchmark::State &state)
{
    const QByteArray frame = remote::encodeDocumentsReply(1, day());
    for (auto _ : state) {
        const QuerySnapshot s = remote::decodeDocuments(remote::decodeFrame(frame).body);
        if (s.docs.size() != day().docs.size() || s.docs.last().data != day().docs.last().data)
            state.SkipWithError("the decoded day differs");
        benchmark::DoNotOptimize(&s);
    }
}

// A paged reading's pages as the client reads them (pages of 20 of 40,000 distinct records, more
// than the client keeps decoded): each document decoded and, with argument 1, kept as a query's
// are, or, with 0, not kept, as a paged reading's are.
void BM_ReadPages(benchmark::State &state)
{
    static const QList<QByteArray> pages = [] {
        QList<QByteArray> out;
        const QuerySnapshot &one = day();
        for (int page = 0; page < 2000; ++page) {
            QuerySnapshot s;
            for (int i = 0; i < 20; ++i) {
                DocumentSnapshot d = one.docs.at((page * 20 + i) % one.docs.size());
                d.id = QStringLiteral("%1_%2").arg(page).arg(i);
                d.path = QStringLiteral("customer/demo/log/") + d.id;
                s.docs.append(std::move(d));
            }
            out.append(remote::decodeFrame(remote::encodeDocumentsPush(1, s), remote::FrameBody::Bytes).bodyCbor);
        }
        return out;
    }();
    const auto kept = state.range(0) ? remote::KeptDocuments::Kept : remote::KeptDocuments::NotKept;
    for (auto _ : state) {
        qsizetype read = 0;
        for (const QByteArray &page : pages)
            read += remote::readDocuments(page, kept).docs.size();
        if (read != 40000)
            state.SkipWithError("a page was read short");
    }
    state.counters["documents"] = 40000;
}

void BM_DecodeFrame(benchmark::State &state)
{
    const QByteArray frame = remote::encodeDocumentsReply(1, day());
    for (auto _ : state) {
        const remote::Frame f = remote::decodeFrame(frame);
        benchmark::DoNotOptimize(&f);
    }
}

// An answer of `n` engine events, each document about as a module's report writes it.
QuerySnapshot engineEvents(int n)
{
    QuerySnapshot s;
    const qint64 start = 1765854000000;
    for (int i = 0; i < n; ++i) {
        DocumentSnapshot d;
        const qint64 dt = start + i * 49000;
        d.id = QStringLiteral("%1_MOD-%2").arg(dt).arg(i % 500, 4, 10, QLatin1Char('0'));
        d.path = QStringLiteral("customer/demo/log/") + d.id;
        d.exists = true;
        d.data = RecordMap{{QStringLiteral("DT"), Value(dt)},
                           {QStringLiteral("TL"), Value(QStringLiteral("MOD-%1").arg(i % 500, 4, 10, QLatin1Char('0')))},
                           {QStringLiteral("engiEvent"), Value(i % 2 == 0 ? QStringLiteral("on") : QStringLiteral("off"))},
                           {QStringLiteral("HM"), Value(1000.5 + i)},
                           {QStringLiteral("GL"), Value(GeoPoint{-23.55 + i * 1e-5, -46.63})}};
        s.docs.append(std::move(d));
    }
    return s;
}

// The pushes that take `base` to each of `others` and back again, in turn.
QList<QByteArray> pushesThrough(const QuerySnapshot &base, const QList<QuerySnapshot> &others)
{
    QList<QByteArray> pushes;
    for (const QuerySnapshot &other : others) {
        pushes << remote::queryChange(base, other)->toCbor() << remote::queryChange(other, base)->toCbor();
        if (!remote::isTreeChange(pushes.last()) || !remote::isTreeChange(pushes.at(pushes.size() - 2)))
            throw std::logic_error("a push is not a change");
    }
    return pushes;
}

// Applies `pushes` in turn as a query listener of the client does, the last answer held by its
// listener (as a page holds what it shows) while the next push is applied.
void applyQueryPushes(benchmark::State &state, const QuerySnapshot &base, const QList<QByteArray> &pushes)
{
    remote::FollowedQuery followed;
    followed.reset(base);
    QuerySnapshot held = base;
    qsizetype next = 0;
    for (auto _ : state) {
        followed.apply(pushes.at(next));
        held = followed.answer();
        next = (next + 1) % pushes.size();
        benchmark::DoNotOptimize(&held);
    }
    if (next % 2 == 0 && !(followed.answer() == base))
        state.SkipWithError("the pushes did not come back to the first answer");
}

void BM_ApplyQueryPushChangedDocument(benchmark::State &state)
{
    const QuerySnapshot base = engineEvents(1750);
    QList<QuerySnapshot> others;
    for (int k = 0; k < 32; ++k) {
        QuerySnapshot other = base;
        other.docs[(k * 53) % base.docs.size()].data.insert(QStringLiteral("HM"), Value(-1.0 - k));
        others << other;
    }
    applyQueryPushes(state, base, pushesThrough(base, others));
}

void BM_ApplyQueryPushAddedAtHead(benchmark::State &state)
{
    const QuerySnapshot base = engineEvents(1750);
    QuerySnapshot other = base;
    other.docs.prepend(engineEvents(1751).docs.last());
    applyQueryPushes(state, base, pushesThrough(base, {other}));
}

// A node of 500 modules, each as the module list keeps it.
Value moduleList()
{
    RecordMap modules;
    for (int i = 0; i < 500; ++i) {
        modules.insert(QStringLiteral("MOD-%1").arg(i, 4, 10, QLatin1Char('0')),
                       Value(RecordMap{{QStringLiteral("name"), Value(QStringLiteral("Módulo %1").arg(i))},
                                       {QStringLiteral("lastSeen"), Value(qint64(1765854000000 + i))},
                                       {QStringLiteral("battery"), Value(12.5)},
                                       {QStringLiteral("lat"), Value(-23.55)},
                                       {QStringLiteral("lng"), Value(-46.63)},
                                       {QStringLiteral("state"), Value(QStringLiteral("online"))}}));
    }
    return Value(std::move(modules));
}

void BM_ApplyTreePushChangedChild(benchmark::State &state)
{
    const DataSnapshot base{QStringLiteral("module"), QStringLiteral("customer/demo/module"), moduleList()};
    QList<QByteArray> pushes;
    for (int k = 0; k < 32; ++k) {
        Value other = base.value;
        RecordMap &child = other.asMap().valueAt((k * 37) % 500).asMap();
        child.insert(QStringLiteral("lastSeen"), Value(qint64(k)));
        pushes << remote::treeChange(base.value, other)->toCbor() << remote::treeChange(other, base.value)->toCbor();
    }
    DataSnapshot last = base;
    DataSnapshot held = base;
    qsizetype next = 0;
    for (auto _ : state) {
        last = remote::applyTreeChange(last, pushes.at(next));
        held = last;
        next = (next + 1) % pushes.size();
        benchmark::DoNotOptimize(&held);
    }
    if (next % 2 == 0 && !remote::sameValue(last.value, base.value))
        state.SkipWithError("the pushes did not come back to the first value");
}

} // namespace

BENCHMARK(BM_EncodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_EncodeReplyThroughTree)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadPages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ApplyQueryPushChangedDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyQueryPushAddedAtHead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyTreePushChangedChild)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
