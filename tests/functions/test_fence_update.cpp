/*
 * Tests the writing side of the fence tags: how tag changes become commits, which sentence
 * describes an event, how the fence document is stored, and how the registry's save and delete
 * join these steps with a scan of the log. A test puts records straight into the store, runs the
 * code under test through the counting client, and reads the result back from the store. The
 * FenceUpdate fixture empties the collections and clears the counters before each test, since
 * store and client outlive it. Commit sizes show how the changes are batched, a refused commit
 * shows what is left behind by a failure, and a query count of zero shows that an edit skipped the
 * scan. Sentences can arrive after the update's future is done, so they are waited for.
 */
#include "test_fence_support.h"

#include "functions/database_read_default_log.h"
#include "functions/database_write_default_fence.h"
#include "functions/settingFunctions/fun_setting_adm_fence.h"

#include <qv/clock.h>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace fencetest;
using Kind = FenceTagChange::Kind;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

// Counted in seconds, like DT in the records. The period and start arguments are in milliseconds,
// hence expressions such as (t0 - 3600) * 1000, one hour before t0.
constexpr qint64 t0 = 1715335200; // 2024-05-10 10:00 UTC = 07:00 in São Paulo, a Friday

QString id(const QString &module, qint64 dt)
{
    return feedstest::logId(module, dt);
}

QString vectorPath()
{
    return feedstest::store().customerPath(QStringLiteral("embeddingVector"));
}

QString fencePath()
{
    return feedstest::store().customerPath(QStringLiteral("boundedFence"));
}

// Reads from the store itself, not through the counting client, so checks do not disturb the
// counters.
RecordMap logDoc(const QString &docId)
{
    return feedstest::store().get(logPath(), docId).data;
}

// The customer c1 is fixed in the path. A sentence that was not written reads as an empty string,
// which the negative checks rely on.
QString sentenceAt(const QString &docId)
{
    return feedstest::store()
        .readTree(QStringLiteral("customer/c1/toTextVector/") + docId + QStringLiteral("/text"))
        .toString();
}

// Leaves `pair` at its default; the tests that use this helper find the name under `site`.
FenceTagChange mark(const QString &docId, const QString &name = QStringLiteral("Pátio"))
{
    FenceTagChange c;
    c.kind = Kind::Mark;
    c.id = docId;
    c.name = name;
    return c;
}

// Gives each test an empty log, no embeddings, fences or sentences, São Paulo as the local zone,
// and counters at zero.
class FenceUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called first so that the counting client is installed in the host before a test reaches
        // the code under test.
        counted();
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        // The tree node `fence` is not among these collections; a test that depends on its being
        // empty clears it itself.
        feedstest::store().clearCustomer({"logData", "embeddingVector", "boundedFence"});
        // Writing a null value removes the node. A sentence left by an earlier test under the same
        // log id would otherwise satisfy or break a later check.
        feedstest::store().setTree(QStringLiteral("customer/c1/toTextVector"), Value());
        // Also takes back a failCommit left set by a test that ended early.
        counted().reset();
    }
    // Ends the São Paulo zone; the test that fixes the current time leaves its clean-up to this
    // call as well.
    void TearDown() override { qv::Clock::reset(); }

    // Stores `count` records of M1 inside the fence, a second apart, and returns the changes that
    // tag each of them.
    static FenceTagUpdate storeTaggable(int count)
    {
        // Document i and change i share one id, so after n full commits of 50 exactly 50 * n
        // documents carry the tag.
        QList<std::pair<QString, RecordMap>> docs;
        FenceTagUpdate changes;
        for (int i = 0; i < count; ++i) {
            docs.append({id("M1", t0 + i), logAt("M1", t0 + i, kInside, 1)});
            changes.append(mark(id("M1", t0 + i)));
        }
        feedstest::store().putAll(logPath(), docs);
        return changes;
    }
};

} // namespace

struct CommitCase
{
    int changes;
    // The expected sizes in the order of the commits, including a closing 0 where the last batch
    // is empty.
    QList<int> commits;
};

// Joins the store fixture with the parameter, so each case starts from an empty log and counters
// at zero.
class FenceUpdateCommits : public FenceUpdate, public ::testing::WithParamInterface<CommitCase>
{
};

// A batch goes out when it holds 50 changes, and whatever is left goes out as the final one even
// if that is nothing. So 49 gives {49}, 50 gives {50, 0}, 51 gives {50, 1}, and no changes at all
// still give one commit of size 0.
TEST_P(FenceUpdateCommits, FiftyChangesPerCommitAndAFinalOne)
{
    QList<std::pair<QString, RecordMap>> docs;
    FenceTagUpdate changes;
    for (int i = 0; i < GetParam().changes; ++i) {
        // Each record gets its own hour meter, 10 + i, so the check below notices a tag that
        // replaced the document instead of merging into it, or went to the wrong one.
        docs.append({id("M1", t0 + i), logAt("M1", t0 + i, kInside, 10 + i)});
        changes.append(mark(id("M1", t0 + i)));
    }
    if (!docs.isEmpty())
        feedstest::store().putAll(logPath(), docs);

    qvtest::await(runFenceUpdate(kCustomer, changes));
    EXPECT_EQ(counted().commitSizes, GetParam().commits);
    for (int i = 0; i < GetParam().changes; ++i) {
        const RecordMap d = logDoc(id("M1", t0 + i));
        ASSERT_EQ(d.value("site"), Value("Pátio")) << i;
        ASSERT_EQ(d.value("HM"), Value(10.0 + i)) << i;
    }
}

// QList<int>(21, 50) is a list of 21 entries of 50. 21 * 50 = 1050 leaves an empty final batch,
// and 1077 - 1050 = 27 leaves one of 27. These two cases are large enough to need more than one
// run of batches.
INSTANTIATE_TEST_SUITE_P(Fence, FenceUpdateCommits,
                         ::testing::Values(CommitCase{0, {0}}, CommitCase{1, {1}}, CommitCase{49, {49}},
                                           CommitCase{50, {50, 0}}, CommitCase{51, {50, 1}},
                                           CommitCase{120, {50, 50, 20}}, CommitCase{200, {50, 50, 50, 50, 0}},
                                           CommitCase{201, {50, 50, 50, 50, 1}},
                                           CommitCase{1050, QList<int>(21, 50) << 0},
                                           CommitCase{1077, QList<int>(21, 50) << 27}));

// The batches are made and committed a run at a time: the progress follows the commits across
// the runs, and a refused commit in a later run ends the writing there, once the commits before it
// are reported.
TEST_F(FenceUpdate, CommitsAcrossRunsReportInOrderAndStopAtTheFirstRefusal)
{
    const FenceTagUpdate changes = storeTaggable(1077);
    // Counts what the store really holds, independently of the progress reports it is compared
    // with.
    const auto tagged = [&] {
        int n = 0;
        for (int i = 0; i < 1077; ++i)
            n += logDoc(id("M1", t0 + i)).contains("site") ? 1 : 0;
        return n;
    };

    // The first six commits pass and store 6 * 50 = 300 tags; the seventh is refused.
    counted().failCommit = 7;
    QList<qint64> beforeRefusal;
    EXPECT_EQ(qvtest::awaitError(runFenceUpdate(kCustomer, changes, [&](const FenceProgress &p) { beforeRefusal << p.done; }))
                  .code,
              "unavailable");
    // Seven entries, as the refused commit is listed too; an eighth would mean that writing went
    // on after the failure.
    EXPECT_EQ(counted().commitSizes, QList<int>(7, 50));
    EXPECT_EQ(tagged(), 300);
    ASSERT_FALSE(beforeRefusal.isEmpty());
    // The last report stands at what was stored, not at the 350 changes that had been attempted.
    EXPECT_EQ(beforeRefusal.last(), 300);

    // Lifts the refusal as well. The second run gets the full list again, including the 300
    // records already tagged, and counts from 0 to 1077.
    counted().reset();
    QList<qint64> written;
    qvtest::await(runFenceUpdate(kCustomer, changes, [&](const FenceProgress &p) {
        EXPECT_EQ(p.total, 1077);
        written << p.done;
    }));
    // The final report may be delivered after the future completes, so it is waited for before the
    // list is examined.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !written.isEmpty() && written.last() == 1077; }));
    // One report comes before the first commit, so a progress display can start with the total and
    // nothing done.
    EXPECT_EQ(written.first(), 0);
    for (qsizetype i = 1; i < written.size(); ++i) {
        // The reports must grow strictly, but need not show each commit: a step from 50 to 150
        // would pass. A value between two batch ends would not, apart from the closing 1077.
        EXPECT_GT(written.at(i), written.at(i - 1));
        EXPECT_TRUE(written.at(i) % 50 == 0 || written.at(i) == 1077) << written.at(i);
    }
    EXPECT_EQ(tagged(), 1077);
}

TEST_F(FenceUpdate, EntryAndMarkSetTheFencePairAndClearTheFormerOne)
{
    // Both records begin with a site tag and an entry code, the state left by a fence of the site
    // type. The first also has a city, which its sentence needs.
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}, {"city", "Campinas;SP"}})},
                                          {id("M1", t0 + 60), logAt("M1", t0 + 60, kInside, 10.01, {{"site", "Pátio"}, {"siteEvent", 201}})}});
    FenceTagChange entry;
    entry.kind = Kind::Entry;
    entry.id = id("M1", t0);
    entry.pair = FencePair::Oper;
    entry.name = "Frente";
    // Moves the tag from one pair to the other: both fields of the site pair must go while the
    // oper pair is set.
    entry.clearPair = FencePair::Site;
    entry.record = logAt("M1", t0, kInside, 10, {{"oper", "Frente"}, {"operEvent", 301}, {"city", "Campinas;SP"}});
    FenceTagChange continued = mark(id("M1", t0 + 60));
    // Here the pair to clear is also the pair being set. The new name must survive the clearing,
    // and siteEvent, which a mark does not set, must not.
    continued.clearPair = FencePair::Site;

    qvtest::await(runFenceUpdate(kCustomer, {entry, continued}));

    const RecordMap first = logDoc(id("M1", t0));
    EXPECT_EQ(first.value("oper"), Value("Frente"));
    EXPECT_EQ(first.value("operEvent"), Value(301));
    EXPECT_FALSE(first.contains("site"));
    EXPECT_FALSE(first.contains("siteEvent"));
    // The hour meter was there before and shows that the entry was merged into the record.
    EXPECT_EQ(first.value("HM"), Value(10.0));

    // The same pair cleared and set again: the name stays, the stale entry code goes.
    const RecordMap second = logDoc(id("M1", t0 + 60));
    EXPECT_EQ(second.value("site"), Value("Pátio"));
    EXPECT_FALSE(second.contains("siteEvent"));

    // The entry's sentence follows its commit.
    EXPECT_TRUE(qvtest::waitUntil([] { return !sentenceAt(id("M1", t0)).isEmpty(); }));
    EXPECT_TRUE(sentenceAt(id("M1", t0)).contains("entrou na operação Frente"));
    // A mark is a continued presence and not an event, so it gets no sentence.
    EXPECT_TRUE(sentenceAt(id("M1", t0 + 60)).isEmpty());
}

TEST_F(FenceUpdate, ExitRecordIsFoundByThePeriodReads)
{
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 100, {{"fleetid", "ESC-01"}})}});
    // The start is an hour before the record, so the scan covers it; its single change is the
    // entry at t0. These changes are examined but not written, so that record stays untagged.
    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBox(
        logPath(), squareBox(), square(), (t0 - 3600) * 1000, 0, "Pátio"));
    ASSERT_EQ(changes.size(), 1);
    FenceTagChange exit;
    exit.kind = Kind::Exit;
    // No record is logged a minute before t0, so this exit has to create its document.
    exit.id = id("M1", t0 - 60);
    exit.name = "Pátio";
    exit.record = logAt("M1", t0 - 60, kInside, 99.98, {{"fleetid", "ESC-01"}, {"site", "Pátio"}, {"siteEvent", 202}});
    // The position stays in `GL` alone, without lat and lon; this is what the last check of the
    // test, a second scan, depends on.
    exit.record.remove("lat");
    exit.record.remove("lon");
    // The record carries its own id here; it names the document and must not end up as a field in
    // it.
    exit.record.insert("ID", exit.id);

    qvtest::await(runFenceUpdate(kCustomer, {exit}));
    const RecordMap created = logDoc(exit.id);
    EXPECT_FALSE(created.contains("ID"));
    EXPECT_EQ(created.value("siteEvent"), Value(202));
    EXPECT_EQ(created.value("TL"), Value("M1"));

    // The period runs from two minutes before t0 up to t0, in milliseconds. The record at t0 lies
    // on its end but carries no event code, so the exit at t0 - 60 is the one result.
    const RecordMap events =
        qvtest::await(DrovikaIoTReadLog().getFenceEventsFilterModule((t0 - 120) * 1000, t0 * 1000, "M1"));
    EXPECT_EQ(events.keys(), QStringList{exit.id});
    // The read over all modules must find the same document as the one filtered by module.
    EXPECT_EQ(qvtest::await(DrovikaIoTReadLog().getFenceEvents((t0 - 120) * 1000, t0 * 1000)).keys(), QStringList{exit.id});
    // A later scan does not take it for a position of the module.
    EXPECT_EQ(summary(qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBox(
                  logPath(), squareBox(), square(), (t0 - 3600) * 1000, 0, "Pátio"))),
              QStringList{"entry " + id("M1", t0)});
}

// An exit whose time matches a logged record must not overwrite what the module reported there.
TEST_F(FenceUpdate, ExitOnALoggedRecordSetsOnlyTheFencePair)
{
    feedstest::store().putAll(logPath(), {{id("M1", t0 - 60), logAt("M1", t0 - 60, kFarAway, 55.5, {{"engiEvent", "1"}})}});
    FenceTagChange exit;
    exit.kind = Kind::Exit;
    exit.id = id("M1", t0 - 60);
    exit.name = "Pátio";
    // The hour meter and the position differ on purpose from the logged ones, 99.98 against 55.5
    // and kInside against kFarAway, so the checks can tell which side won.
    exit.record = RecordMap{{"TL", "M1"}, {"DT", t0 - 60}, {"HM", 99.98}, {"GL", kInside}, {"site", "Pátio"},
                            {"siteEvent", 202}, {"ID", exit.id}};
    qvtest::await(runFenceUpdate(kCustomer, {exit}));
    const RecordMap d = logDoc(exit.id);
    EXPECT_EQ(d.value("HM"), Value(55.5));
    EXPECT_EQ(d.value("GL"), Value(kFarAway));
    EXPECT_EQ(d.value("engiEvent"), Value("1"));
    EXPECT_EQ(d.value("site"), Value("Pátio"));
    EXPECT_EQ(d.value("siteEvent"), Value(202));
}

// Three untags in one update: one that also drops the embedding, one that keeps it, and one that
// removes the whole document.
TEST_F(FenceUpdate, UntagRemovesThisPairAndTheEmbedding)
{
    // The first record is tagged by two fences, so removing the site pair must leave the oper
    // pair. The third has no position and stands for an exit record made by the tagging.
    feedstest::store().putAll(logPath(), {
        {id("M1", t0), logAt("M1", t0, kInside, 1, {{"site", "Pátio"}, {"siteEvent", 201}, {"oper", "Frente"}, {"operEvent", 301}})},
        {id("M1", t0 + 60), logAt("M1", t0 + 60, kInside, 1, {{"site", "Pátio"}})},
        {id("M1", t0 + 120), RecordMap{{"TL", "M1"}, {"DT", t0 + 120}, {"site", "Pátio"}, {"siteEvent", 202}}},
    });
    feedstest::store().putAll(vectorPath(), {{id("M1", t0), RecordMap{{"v", 1}}},
                                             {id("M1", t0 + 60), RecordMap{{"v", 2}}},
                                             {id("M1", t0 + 120), RecordMap{{"v", 3}}}});
    FenceTagChange withVector;
    withVector.kind = Kind::Untag;
    withVector.id = id("M1", t0);
    withVector.deleteVector = true;
    // A copy, so the kind stays Untag; the id and the vector flag are changed below.
    FenceTagChange keepVector = withVector;
    keepVector.id = id("M1", t0 + 60);
    keepVector.deleteVector = false;
    // Copied from withVector, so deleteVector is still true and the embedding goes together with
    // the document.
    FenceTagChange dropDocument = withVector;
    dropDocument.id = id("M1", t0 + 120);
    dropDocument.deleteDocument = true;

    qvtest::await(runFenceUpdate(kCustomer, {withVector, keepVector, dropDocument}));
    const RecordMap first = logDoc(id("M1", t0));
    EXPECT_FALSE(first.contains("site"));
    EXPECT_FALSE(first.contains("siteEvent"));
    EXPECT_EQ(first.value("oper"), Value("Frente"));
    EXPECT_EQ(first.value("operEvent"), Value(301));
    EXPECT_FALSE(logDoc(id("M1", t0 + 60)).contains("site"));
    EXPECT_FALSE(feedstest::store().get(logPath(), id("M1", t0 + 120)).exists);
    // The embedding of the second record alone is left: the other two changes had deleteVector
    // set.
    EXPECT_EQ(feedstest::store().ids(vectorPath()), QStringList{id("M1", t0 + 60)});
}

TEST_F(FenceUpdate, FailedCommitIsReportedAndARerunFinishes)
{
    const FenceTagUpdate changes = storeTaggable(120);
    // Of the batches 50, 50 and 20, the first is stored, the second refused and the third not
    // attempted.
    counted().failCommit = 2;
    EXPECT_EQ(qvtest::awaitError(runFenceUpdate(kCustomer, changes)).code, "unavailable");
    EXPECT_EQ(counted().commitSizes, (QList<int>{50, 50}));
    int tagged = 0;
    for (int i = 0; i < 120; ++i)
        tagged += logDoc(id("M1", t0 + i)).contains("site") ? 1 : 0;
    // What was committed before the failure stays; nothing is rolled back.
    EXPECT_EQ(tagged, 50);

    counted().reset();
    // The caller repeats the whole list: marking a record that already has the tag leads to the
    // same result, so no record of where the first run stopped is needed.
    qvtest::await(runFenceUpdate(kCustomer, changes));
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(logDoc(id("M1", t0 + i)).value("site"), Value("Pátio")) << i;
}

struct SentenceCase
{
    // Becomes part of the test's name once its blanks are replaced.
    const char *name;
    // Laid over sentenceRecord(); a null value here takes the field out.
    RecordMap extra;
    // A piece of the sentence, compared with its blanks and punctuation.
    const char *expectedPart;
};

// Does without the store, since textForVector turns a record into text directly; the local zone is
// set because the sentence states a local time.
class FenceSentence : public ::testing::TestWithParam<SentenceCase>
{
protected:
    void SetUp() override { qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo")); }
    void TearDown() override { qv::Clock::reset(); }
};

// Has neither a fence pair nor an engine event, so each case adds what it is about. The city is
// written as name and state with a semicolon between them.
RecordMap sentenceRecord()
{
    return RecordMap{{"DT", t0}, {"typeEqui", "Escavadeira"}, {"brandEqui", "Cat"}, {"modelEqui", "320"},
                     {"fleetid", "ESC-01"}, {"city", "Campinas;SP"}, {"HM", 1234.5}};
}

TEST_P(FenceSentence, DescribesTheEvent)
{
    RecordMap record = sentenceRecord();
    for (const auto &e : GetParam().extra) {
        // Removing the field, instead of storing a null, tests a record that lacks it.
        if (e.value.isNull())
            record.remove(e.key);
        else
            record.insert(e.key, e.value);
    }
    qv::Error error;
    // The result is empty when the record cannot be described, and the reason is then in `error`.
    const auto text = textForVector(record, &error);
    ASSERT_TRUE(text.has_value()) << error.message.toStdString();
    EXPECT_TRUE(text->contains(QString::fromUtf8(GetParam().expectedPart))) << text->toStdString();
}

// Codes 201 and 301 are entries, 202 and 302 exits, for the site and the oper pair. Missing fields
// appear as the word null. The hour meter keeps its number type: the double 1234.0 is written
// "1234.0" and the integer 12 is written "12". The blanks before the full stops belong to the
// expected text.
INSTANTIATE_TEST_SUITE_P(
    Fence, FenceSentence,
    ::testing::Values(
        SentenceCase{"site entry", {{"site", "Pátio"}, {"siteEvent", 201}}, " Sua localização foi associada a entrada no site Pátio . O"},
        SentenceCase{"site exit", {{"site", "Pátio"}, {"siteEvent", 202}}, "associada a saída do site Pátio "},
        SentenceCase{"operation exit", {{"oper", "Frente"}, {"operEvent", 302}}, "Brasil. e foi identificado que o equipamento saiu da operação Frente . O"},
        SentenceCase{"operation entry", {{"oper", "Frente"}, {"operEvent", 301}}, "entrou na operação Frente "},
        SentenceCase{"engine on", {{"engiEvent", "1"}}, "indicando que o equipamento foi ligado neste momento."},
        SentenceCase{"engine off", {{"engiEvent", "0"}}, "indicando que o equipamento foi desligado neste momento."},
        SentenceCase{"interaction", {{"engiEvent", "4"}}, "indicando que o equipamento estava desligado neste momento."},
        SentenceCase{"no engine event", {}, "indicando que o equipamento estava trabalhando neste momento."},
        SentenceCase{"missing names", {{"typeEqui", Value()}, {"fleetid", Value()}}, "o equipamento null Cat 320 (ID: null) "},
        SentenceCase{"whole hour meter", {{"HM", 1234.0}}, "marcava 1234.0, "},
        SentenceCase{"integer hour meter", {{"HM", 12}}, "marcava 12, "},
        SentenceCase{"no hour meter", {{"HM", Value()}}, "marcava null, "}),
    [](const auto &info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "site entry"
        // becomes site_entry. Two names that differ just in punctuation would collide.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Fixes the full wording, with its doubled blank after "Brasil." and the blank before each comma
// or stop. The time t0, 10:00 UTC, must appear as 07:00 local time with the Portuguese weekday.
TEST_F(FenceUpdate, WholeSentenceOfASiteEntry)
{
    RecordMap record = sentenceRecord();
    record.insert("site", "Pátio");
    record.insert("siteEvent", 201);
    record.insert("engiEvent", "1");
    qv::Error error;
    // value_or turns a failed conversion into an empty string, so the test reports a mismatch
    // instead of reading an empty optional.
    EXPECT_EQ(textForVector(record, &error).value_or(QString()),
              QStringLiteral("No dia 2024-05-10T07:00:00.000 (sexta-feira), o equipamento Escavadeira Cat 320 (ID: "
                             "ESC-01) registrou atividade na cidade de Campinas, SP , Brasil.  Sua localização foi "
                             "associada a entrada no site Pátio . O horímetro total do equipamento marcava 1234.5, "
                             "indicando que o equipamento foi ligado neste momento."));
}

TEST_F(FenceUpdate, SentenceIsWrittenUnderTheLogId)
{
    RecordMap record = sentenceRecord();
    record.insert("oper", "Frente");
    record.insert("operEvent", 302);
    // The log id is passed separately, as the record itself does not hold it.
    qvtest::await(generateTextForVector(kCustomer, record, id("M1", t0)));
    EXPECT_TRUE(qvtest::waitUntil([] { return sentenceAt(id("M1", t0)).contains("saiu da operação Frente"); }));

    // A record that cannot be described fails only its own sentence.
    RecordMap noCity = record;
    // Without a semicolon there is no state to take from the city, and the record is refused.
    noCity.insert("city", "Campinas");
    EXPECT_EQ(qvtest::awaitError(generateTextForVector(kCustomer, noCity, id("M2", t0))).code, "type-error");
    RecordMap fractional = record;
    // The time must be a whole number of seconds; half a second is refused, not rounded.
    fractional.insert("DT", 1715335200.5);
    EXPECT_EQ(qvtest::awaitError(generateTextForVector(kCustomer, fractional, id("M2", t0))).code, "type-error");
    // A customer id holding path separators would address another customer's node, so it is
    // refused as an argument.
    EXPECT_EQ(qvtest::awaitError(generateTextForVector(QStringLiteral("c1/../c2"), record, id("M2", t0))).code,
              "invalid-argument");
    // Fixed on purpose: no sentence may be written within this time.
    qvtest::pump(200);
    // The three refused calls all used the id of M2, so this one check covers them; the successful
    // one wrote under M1.
    EXPECT_TRUE(sentenceAt(id("M2", t0)).isEmpty());
}

TEST_F(FenceUpdate, FenceDocumentKeepsStoredPointsAndConvertsDrawnOnes)
{
    // The document records the time of saving; a fixed clock makes that value comparable.
    qv::Clock::setFixedNow(1715400000123);
    // The points come in two forms, one stored GeoPoint and two drawn lat/lng maps; the document
    // must hold GeoPoints for all three, in the same order. The type is the number before the
    // semicolon.
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "1;Operação"}, {"Descrição breve", "Norte"},
                          {"geoJSON", ValueList{qv::GeoPoint{-23.6, -46.7}, RecordMap{{"lat", -23.5}, {"lng", -46.6}},
                                                RecordMap{{"lat", -23.5}, {"lng", -46.7}}}}};
    qvtest::ConsoleCapture console;
    qvtest::await(runFirestoreUpdates(kCustomer, "f1", entry, squareBox(), 1714532400000));
    EXPECT_TRUE(console.contains("Batch committed successfully"));
    const RecordMap doc = feedstest::store().get(fencePath(), "f1").data;
    // The whole map is compared, so an extra or missing field fails too. b1 and b2 are the box's
    // longitudes, b3 and b4 its latitudes, and the type "1;Operação" is stored as the number 1.
    EXPECT_EQ(doc, (RecordMap{{"name", "Pátio"}, {"b1", -46.70}, {"b2", -46.60}, {"b3", -23.60}, {"b4", -23.50},
                              {"timestamp", qint64(1715400000123)}, {"active", true}, {"type", 1}, {"descr", "Norte"},
                              {"geoJSON", ValueList{qv::GeoPoint{-23.6, -46.7}, qv::GeoPoint{-23.5, -46.6},
                                                    qv::GeoPoint{-23.5, -46.7}}},
                              {"sinceTime", qint64(1714532400000)}}));

    RecordMap badPoint = entry;
    // A latitude that is text cannot become a point, and the save fails instead of leaving the
    // point out.
    badPoint.insert("geoJSON", ValueList{RecordMap{{"lat", "x"}, {"lng", 1.0}}});
    EXPECT_EQ(qvtest::awaitError(runFirestoreUpdates(kCustomer, "f2", badPoint, squareBox(), 0)).code, "type-error");
    RecordMap badType = entry;
    // No number stands before a semicolon here, so no type can be read.
    badType.insert("Tipo da cerca", "Site");
    EXPECT_EQ(qvtest::awaitError(runFirestoreUpdates(kCustomer, "f2", badType, squareBox(), 0)).code, "type-error");
    // Both refused saves used f2; neither may leave even a partial document.
    EXPECT_FALSE(feedstest::store().get(fencePath(), "f2").exists);
}

TEST_F(FenceUpdate, FenceDocumentFailuresAreReportedAndPrinted)
{
    // Has no description: the field may be missing from an entry.
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()}};
    qvtest::await(runFirestoreUpdates(kCustomer, "f1", entry, squareBox(), 0));

    qvtest::ConsoleCapture console;
    // The save above has already been counted and there was no reset, so the next commit's number
    // is one more than the sizes listed so far.
    counted().failCommit = counted().commitSizes.size() + 1;
    EXPECT_EQ(qvtest::awaitError(settingFirestoreDeleteFence(kCustomer, "f1")).code, "unavailable");
    EXPECT_TRUE(console.contains("Error during Firestore batch commit: The service is currently unavailable."));
    // The refused delete must leave the fence in place, so that the caller can try again.
    EXPECT_TRUE(feedstest::store().get(fencePath(), "f1").exists);

    counted().failCommit = -1;
    qvtest::await(settingFirestoreDeleteFence(kCustomer, "f1"));
    EXPECT_FALSE(feedstest::store().get(fencePath(), "f1").exists);
}

struct DateCase
{
    const char *text;
    // False means that the converter is expected to answer 0, its value for text that is not a
    // date.
    bool valid;
};

class FenceDate : public ::testing::TestWithParam<DateCase>
{
};

// A date is read as midnight in the local zone: 01/05/2024 becomes 03:00 UTC of that day, as São
// Paulo is three hours behind.
TEST_P(FenceDate, StrictLocalMidnight)
{
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    const qint64 ms = validateAndConvertDate(QString::fromUtf8(GetParam().text));
    // The expected value is worked out with the zone named outright, so it does not depend on the
    // clock setting under test.
    if (GetParam().valid)
        EXPECT_EQ(ms, QDateTime(QDate::fromString(GetParam().text, "dd/MM/yyyy"), QTime(0, 0),
                                QTimeZone("America/Sao_Paulo"))
                          .toMSecsSinceEpoch());
    else
        EXPECT_EQ(ms, 0);
    // This fixture has no TearDown, so the zone is put back here.
    qv::Clock::reset();
}

// 29/02 exists in 2024 but not in 2023, and 31/04 in no year. The other refusals concern form:
// single digits, another field order, no text, and a trailing blank.
INSTANTIATE_TEST_SUITE_P(Fence, FenceDate,
                         ::testing::Values(DateCase{"01/05/2024", true}, DateCase{"29/02/2024", true},
                                           DateCase{"29/02/2023", false}, DateCase{"1/5/2024", false},
                                           DateCase{"31/04/2024", false}, DateCase{"2024-05-01", false},
                                           DateCase{"", false}, DateCase{"01/05/2024 ", false}));

// Follows one fence through its life: created, its description edited, its start moved, and
// removed.
TEST_F(FenceUpdate, RegistrySaveTagsTheLogThenStoresTheFence)
{
    // M1 has two records inside the fence, ten minutes apart. M2's lies on the eastern edge,
    // within the box but outside the polygon, so it must stay untagged.
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10)},
                                          {id("M1", t0 + 600), logAt("M1", t0 + 600, kInside, 10.01)},
                                          {id("M2", t0), logAt("M2", t0, kOnEastEdge, 5)}});
    RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"Descrição breve", "Norte"},
                    {"geoJSON", square()}, {"dataID", ""}};
    const qint64 since = (t0 - 3600) * 1000;
    // No stored fence is passed, as there is none yet; the later calls pass the stored document to
    // compare the entry with.
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, std::nullopt));

    EXPECT_EQ(logDoc(id("M1", t0)).value("siteEvent"), Value(201));
    // The second record continues the presence and gets the name; the entry code belongs to the
    // first.
    EXPECT_EQ(logDoc(id("M1", t0 + 600)).value("site"), Value("Pátio"));
    EXPECT_FALSE(logDoc(id("M2", t0)).contains("site"));
    const QStringList fences = feedstest::store().ids(fencePath());
    ASSERT_EQ(fences.size(), 1);
    EXPECT_EQ(fences.first().size(), 20); // a push key
    RecordMap stored = feedstest::store().get(fencePath(), fences.first()).data;
    EXPECT_EQ(stored.value("sinceTime"), Value(since));

    // Only the description changes: nothing is scanned, the document takes the new text.
    entry.insert("dataID", fences.first());
    // The stored points are passed back unchanged, so the save sees the same outline.
    entry.insert("geoJSON", stored.value("geoJSON"));
    entry.insert("Descrição breve", "Portão norte");
    // Sets the query count to zero just before the edit, so that it covers this save alone.
    counted().reset();
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, stored));
    EXPECT_EQ(counted().queries, 0);
    stored = feedstest::store().get(fencePath(), fences.first()).data;
    EXPECT_EQ(stored.value("descr"), Value("Portão norte"));

    // A later start: the first record leaves the fence, the second now enters it.
    const qint64 later = (t0 + 300) * 1000;
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, later, stored));
    // The first record now lies before the start, so both fields of its tag must go.
    EXPECT_FALSE(logDoc(id("M1", t0)).contains("site"));
    EXPECT_FALSE(logDoc(id("M1", t0)).contains("siteEvent"));
    // The second record had just the name; it now opens the presence and receives the entry code.
    EXPECT_EQ(logDoc(id("M1", t0 + 600)).value("siteEvent"), Value(201));
    stored = feedstest::store().get(fencePath(), fences.first()).data;
    EXPECT_EQ(stored.value("sinceTime"), Value(later));

    // Removal: the tags and the fence go.
    qvtest::await(settingAdmFenceDelete(kCustomer, fences.first(), stored));
    EXPECT_FALSE(logDoc(id("M1", t0 + 600)).contains("site"));
    EXPECT_FALSE(logDoc(id("M1", t0 + 600)).contains("siteEvent"));
    EXPECT_TRUE(feedstest::store().ids(fencePath()).isEmpty());
}

// An exit that the tagging stored as a document of its own must be deleted with the fence, while
// logged records lose just their tags.
TEST_F(FenceUpdate, RegistryRemovalDropsTheExitRecordsItMade)
{
    // In, out and in again: the middle record ends the first presence, which makes the tagging
    // write an exit.
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10)},
                                          {id("M1", t0 + 600), logAt("M1", t0 + 600, kOnEastEdge, 11)},
                                          {id("M1", t0 + 1200), logAt("M1", t0 + 1200, kInside, 12)}});
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()}, {"dataID", ""}};
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, std::nullopt));
    // The exit is placed a minute before the record found outside: t0 + 600 - 60 = t0 + 540. No
    // logged record has that time, so it becomes a document of its own.
    const QString exitId = id("M1", t0 + 540);
    // Makes sure that the exit existed, or its absence after the removal would prove nothing.
    ASSERT_EQ(logDoc(exitId).value("siteEvent"), Value(202));

    const QString fenceId = feedstest::store().ids(fencePath()).value(0);
    qvtest::await(
        settingAdmFenceDelete(kCustomer, fenceId, feedstest::store().get(fencePath(), fenceId).data));
    EXPECT_FALSE(feedstest::store().get(logPath(), exitId).exists);
    // The three logged records are still there, which rules out a removal that deletes every
    // tagged document.
    EXPECT_EQ(feedstest::store().ids(logPath()).size(), 3);
    for (const QString &docId : feedstest::store().ids(logPath()))
        EXPECT_FALSE(logDoc(docId).contains("site")) << docId.toStdString();
}

// The tags are written before the fence document, so a save that fails on the tags must not leave
// a fence whose records are untagged.
TEST_F(FenceUpdate, RegistrySaveFailureLeavesTheFenceUnsaved)
{
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10)}});
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()}, {"dataID", ""}};
    // The first commit of the save is the one that writes the tags.
    counted().failCommit = 1;
    EXPECT_EQ(qvtest::awaitError(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, std::nullopt)).code,
              "unavailable");
    EXPECT_TRUE(feedstest::store().ids(fencePath()).isEmpty());

    // A fence without points is refused with a message meant for the user, which is why the text
    // is compared and not the code.
    const RecordMap noPoints{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", ValueList{}}};
    EXPECT_EQ(qvtest::awaitError(settingAdmFenceRetagAndSave(kCustomer, noPoints, 0, std::nullopt)).message,
              "O recurso não possui pontos válidos.");
}

TEST_F(FenceUpdate, RetaggingReportsRecordsReadThenChangesWritten)
{
    QList<std::pair<QString, RecordMap>> docs;
    // One record a minute, with the hour meter growing by 0.001 each time: a single presence, so
    // there are 45 changes and no exit is added.
    for (int i = 0; i < 45; ++i)
        docs.append({id("M1", t0 + 60 * i), logAt("M1", t0 + 60 * i, kInside, 10 + 0.001 * i)});
    feedstest::store().putAll(logPath(), docs);
    const RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()}, {"dataID", ""}};
    // Both phases go into one list, so their order can be checked as well as their numbers.
    QList<FenceProgress> reports;
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, std::nullopt,
                                              [&](const FenceProgress &p) { reports.append(p); }));

    QList<qint64> read;
    QList<std::pair<qint64, qint64>> written;
    for (const FenceProgress &p : reports) {
        if (p.phase == FenceProgress::Phase::Reading)
            read << p.done;
        else
            written << std::pair{p.done, p.total};
    }
    // Pages of 20: the reading grows page by page; the writing follows every commit of 50.
    EXPECT_EQ(read, (QList<qint64>{20, 40, 45}));
    // All 45 changes fit into one commit, so there is the report at the start and the one after
    // that commit.
    EXPECT_EQ(written, (QList<std::pair<qint64, qint64>>{{0, 45}, {45, 45}}));
    // Every report of the reading comes before the writing.
    EXPECT_EQ(reports.first().phase, FenceProgress::Phase::Reading);
    // Together with the check above this places the reading at the start and the writing at the
    // end of the save.
    EXPECT_EQ(reports.last().phase, FenceProgress::Phase::Writing);
}

// A rename reads the fence's records and the exits it made; the exits are read alongside, and their
// pages are still reported after the records'.
TEST_F(FenceUpdate, RenameReportsTheRecordsReadThenTheFormerExits)
{
    // Ten minutes apart, the hour meter jumping twice: entries at the first, 16th and 31st record,
    // and the exits of the first two presences, records of their own.
    QList<std::pair<QString, RecordMap>> docs;
    double hm = 10;
    for (int i = 0; i < 45; ++i) {
        // The indexes count from 0, so 15 and 30 are the 16th and the 31st record. The jump of 0.5
        // against steps of 0.001 is what splits the presence there.
        hm += (i == 15 || i == 30) ? 0.5 : 0.001;
        docs.append({id("M1", t0 + 600 * i), logAt("M1", t0 + 600 * i, kInside, hm)});
    }
    feedstest::store().putAll(logPath(), docs);
    RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()}, {"dataID", ""}};
    const qint64 since = (t0 - 3600) * 1000;
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, std::nullopt));
    const QString fenceId = feedstest::store().ids(fencePath()).value(0);
    const RecordMap stored = feedstest::store().get(fencePath(), fenceId).data;
    // 45 logged records and the 2 exits; the reading numbers below depend on this total.
    ASSERT_EQ(feedstest::store().ids(logPath()).size(), 47);

    entry.insert("dataID", fenceId);
    // With the outline and the start unchanged, the name is the one difference from the stored
    // fence.
    entry.insert("geoJSON", stored.value("geoJSON"));
    entry.insert("Nome da cerca", "Pátio Norte");
    QList<qint64> read;
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, stored, [&](const FenceProgress &p) {
        if (p.phase == FenceProgress::Phase::Reading)
            read << p.done;
    }));
    // The records come in pages of 20, 20 and 5; the 2 exits are then added to the same count, 45
    // + 2 = 47.
    EXPECT_EQ(read, (QList<qint64>{20, 40, 45, 47}));
    QStringList exits;
    for (const QString &docId : feedstest::store().ids(logPath())) {
        const RecordMap data = logDoc(docId);
        // Code 202 marks an exit from a site, and both exits must carry the new name.
        if (data.value("siteEvent") == Value(202)) {
            EXPECT_EQ(data.value("site"), Value("Pátio Norte")) << docId.toStdString();
            exits << docId;
        }
    }
    // Still two: the rename neither loses the former exits nor leaves copies of them beside new
    // ones.
    EXPECT_EQ(exits.size(), 2);
}

// A fence document may lack a start. The start then passed for it, 1 January 2024, must count as
// no change, or a mere edit of the text would scan and retag the log.
TEST_F(FenceUpdate, AFenceWithoutAStartKeepsTheFirstOfJanuaryAndADescriptionEditScansNothing)
{
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10)}});
    RecordMap entry{{"Nome da cerca", "Pátio"}, {"Tipo da cerca", "0;Site"}, {"Descrição breve", "Norte"},
                    {"geoJSON", square()}, {"dataID", ""}};
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, std::nullopt));
    const QString fenceId = feedstest::store().ids(fencePath()).value(0);
    RecordMap stored = feedstest::store().get(fencePath(), fenceId).data;
    // Taken out of this copy alone; the copy is what the save compares the entry with.
    stored.remove("sinceTime");

    entry.insert("dataID", fenceId);
    entry.insert("geoJSON", stored.value("geoJSON"));
    entry.insert("Descrição breve", "Portão sul");
    counted().reset();
    // Apart from the description the entry equals the stored fence, its missing start being
    // treated as this date.
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, validateAndConvertDate("01/01/2024"), stored));
    EXPECT_EQ(counted().queries, 0);
    EXPECT_EQ(feedstest::store().get(fencePath(), fenceId).data.value("descr"), Value("Portão sul"));
    // The tags from the first save are untouched, although the new start lies months before the
    // one they were made with.
    EXPECT_EQ(logDoc(id("M1", t0)).value("siteEvent"), Value(201));
}

// A fence's name is kept in its document, in its entry under the customer's tree `fence` node
// (what the technical log's "Cerca Geográfica" list reads) and in the tags of the log records it
// holds; its type in the document and in which pair of a record carries the tag. A change of name
// or type writes these copies in the one save; a removal leaves the tree entry inactive.
struct CopyCase
{
    const char *name;
    const char *renamed;
    // The form's text for the type: a number, a semicolon and a label.
    const char *typeText;
    // The number expected in the document, the part of typeText before the semicolon.
    qint64 type;
    // The record field that must hold the new name: site for type 0, oper for type 1.
    const char *field;
    const char *otherField; // nullptr: not looked at
};

// Runs each case on the store fixture, as the copies are spread over log, fence document and tree.
class FenceCopies : public FenceUpdate, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(FenceCopies, ASaveWritesEveryCopyOfTheNameAndType)
{
    const CopyCase c = GetParam();
    // SetUp does not clear this node, so entries of earlier tests are removed here.
    feedstest::store().setTree(QStringLiteral("customer/c1/fence"), Value());
    // Two records of one presence: an entry and a continued record, so both kinds of tag are
    // checked for the new name.
    const QStringList records{id("M1", t0), id("M1", t0 + 600)};
    feedstest::store().putAll(logPath(), {{records.at(0), logAt("M1", t0, kInside, 10)},
                                          {records.at(1), logAt("M1", t0 + 600, kInside, 10.01)}});
    RecordMap entry{{"Nome da cerca", "Fazenda Boa Vista"}, {"Tipo da cerca", "0;Site"}, {"Descrição breve", "Sede"},
                    {"geoJSON", square()}, {"dataID", ""}};
    const qint64 since = (t0 - 3600) * 1000;
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, std::nullopt));
    const QString fenceId = feedstest::store().ids(fencePath()).value(0);
    ASSERT_FALSE(fenceId.isEmpty());
    const QString treeEntry = QStringLiteral("customer/c1/fence/") + fenceId;
    // The copy in the tree is checked after the first save too, so the later check proves a change
    // and not just a first write.
    EXPECT_EQ(feedstest::store().readTree(treeEntry + QStringLiteral("/name")), Value("Fazenda Boa Vista"));
    EXPECT_EQ(feedstest::store().readTree(treeEntry + QStringLiteral("/active")), Value(true));

    const RecordMap stored = feedstest::store().get(fencePath(), fenceId).data;
    // With the id of the existing fence and its stored points, the second save is an edit and not
    // a new fence.
    entry.insert("dataID", fenceId);
    entry.insert("geoJSON", stored.value("geoJSON"));
    entry.insert("Nome da cerca", QString::fromUtf8(c.renamed));
    entry.insert("Tipo da cerca", QString::fromUtf8(c.typeText));
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, since, stored));

    const RecordMap document = feedstest::store().get(fencePath(), fenceId).data;
    EXPECT_EQ(document.value("name"), Value(QString::fromUtf8(c.renamed)));
    EXPECT_EQ(document.value("type"), Value(c.type));
    EXPECT_EQ(feedstest::store().readTree(treeEntry + QStringLiteral("/name")), Value(QString::fromUtf8(c.renamed)));
    EXPECT_EQ(feedstest::store().readTree(treeEntry + QStringLiteral("/active")), Value(true));
    for (const QString &record : records) {
        const RecordMap tagged = logDoc(record);
        // Both records must show the new name, in the pair that belongs to the new type.
        EXPECT_EQ(tagged.value(QString::fromUtf8(c.field)), Value(QString::fromUtf8(c.renamed))) << record.toStdString();
        // A type change leaves the former type's tags where the presence counts (the edit's rule
        // for the other type's fields); a rename leaves no tag under the former name.
        if (c.otherField) {
            EXPECT_FALSE(tagged.contains(QString::fromUtf8(c.otherField))) << record.toStdString();
        }
    }

    qvtest::await(settingAdmFenceDelete(kCustomer, fenceId, document));
    EXPECT_FALSE(feedstest::store().get(fencePath(), fenceId).exists);
    // The tree entry outlives the document and is just switched to inactive.
    EXPECT_EQ(feedstest::store().readTree(treeEntry + QStringLiteral("/active")), Value(false));
}

// The names already consist of letters and underscores, so they serve as test names unchanged. The
// two cases that change the type do not look at the former pair.
INSTANTIATE_TEST_SUITE_P(
    Fence, FenceCopies,
    ::testing::Values(CopyCase{"renamed", "Fazenda Boa Vista II", "0;Site", 0, "site", "oper"},
                      CopyCase{"type_changed", "Fazenda Boa Vista", "1;Área de operação", 1, "oper", nullptr},
                      CopyCase{"renamed_and_type_changed", "Frente Boa Vista", "1;Área de operação", 1, "oper", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The demo and the services outside the console write the tree entry of a fence themselves; the
// console's rename still writes it.
TEST_F(FenceUpdate, ARenameWritesTheTreeEntryAnotherProgramMade)
{
    feedstest::store().putAll(logPath(), {{id("M1", t0), logAt("M1", t0, kInside, 10)}});
    RecordMap entry{{"Nome da cerca", "Fazenda Boa Vista"}, {"Tipo da cerca", "0;Site"}, {"geoJSON", square()},
                    {"dataID", ""}};
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, std::nullopt));
    const QString fenceId = feedstest::store().ids(fencePath()).value(0);
    const QString treeEntry = QStringLiteral("customer/c1/fence/") + fenceId;
    // Replaces the entry made by the save with one that has a further field, descr, as another
    // program might write it.
    feedstest::store().setTree(treeEntry, RecordMap{{"active", true}, {"name", "Fazenda Boa Vista"}, {"descr", "Sede"}});

    const RecordMap stored = feedstest::store().get(fencePath(), fenceId).data;
    entry.insert("dataID", fenceId);
    entry.insert("geoJSON", stored.value("geoJSON"));
    entry.insert("Nome da cerca", "Fazenda Nova");
    // The outline and start stay the same and the name differs, so this save is a rename.
    qvtest::await(settingAdmFenceRetagAndSave(kCustomer, entry, (t0 - 3600) * 1000, stored));
    // Only the copies change: what else the entry holds stays.
    const RecordMap shown = feedstest::store().readTree(treeEntry).toMap();
    // Three fields before and after: the rename must update the entry in place, neither dropping
    // descr nor adding fields.
    EXPECT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.value("name"), Value("Fazenda Nova"));
    EXPECT_EQ(shown.value("active"), Value(true));
    EXPECT_EQ(shown.value("descr"), Value("Sede"));
}
