// The store service's protocol on a query's answer shaped like a module's day (514 log records of
// about 340 bytes of CBOR each): the service's encoding of the reply and the client's reading of
// it (straight from the bytes, and through the value tree as before), each whole and in its steps.
//
//   bench_protocol [benchmark flags]

#include "qv/cloud/remote/protocol.h"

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

void BM_DecodeFrame(benchmark::State &state)
{
    const QByteArray frame = remote::encodeDocumentsReply(1, day());
    for (auto _ : state) {
        const remote::Frame f = remote::decodeFrame(frame);
        benchmark::DoNotOptimize(&f);
    }
}

} // namespace

BENCHMARK(BM_EncodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_EncodeReplyThroughTree)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_MAIN();
