/*
 * Checks how text about machines becomes type keys, slugs and display names, and how module
 * assignments are indexed by start time. The first tests pass small hand-made synonym tables and
 * history maps straight to the functions. The ShippedTypeAssets tests load the installed JSON
 * lists and check that synonyms, brands, models and the slug table agree with each other. The
 * OwnAssets tests write a synonym file of their own into a temporary folder. Both fixtures go
 * through the one assets path held by AppHost, so each sets it itself and the second puts the
 * default back.
 */
#include "components/globals.h"
#include "functions/app_host.h"
#include "functions/utils_functions_types.h"

#include "support/test_support.h"

#include <qv/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Decodes each literal as UTF-8, since synonyms are compared as QString, and wraps the whole list
// in one Value, the form a table entry has.
qv::Value list(std::initializer_list<const char *> items)
{
    qv::ValueList out;
    for (const char *s : items)
        out.append(QString::fromUtf8(s));
    return out;
}

// Member order is part of the fixture. "retro" also stands inside "mini retro" under the first
// key, so a lookup that accepted partial matches would send "RETRO" to the wrong type.
EquipmentTypeSynonyms fixtureSynonyms()
{
    return EquipmentTypeSynonyms{
        {QStringLiteral("Mini retroescavadeira"), list({"mini retroescavadeira", "mini retro"})},
        {QStringLiteral("Retroescavadeira"), list({"retroescavadeira", "retro", "retrinha"})},
        {QStringLiteral("Rolo compactador"), list({"rolo compactador", "rolo"})},
        {QStringLiteral("Caminhão Basculante"), list({"caminhao basculante", "basculante"})},
        // Shares "rolo" with the key above: the first key in member order wins.
        {QStringLiteral("Rolo liso"), list({"rolo", "rolo liso"})},
    };
}

// One lookup: the text to search for and the slug expected for it. An empty slug stands for "no
// type matches".
struct StandardCase
{
    const char *typeText;
    const char *slug;
};

class ParseStandardTypeEqui : public ::testing::TestWithParam<StandardCase>
{
};

TEST_P(ParseStandardTypeEqui, GivesTheSlugOfTheFirstMatchingKey)
{
    // The result is the slug of the matching key, not the key itself: "RETRO" is lower-cased to
    // "retro", found under "Retroescavadeira" and returned as "retroescavadeira".
    EXPECT_EQ(parseStandardTypeEqui(fixtureSynonyms(), QString::fromUtf8(GetParam().typeText)),
              QString::fromUtf8(GetParam().slug));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ParseStandardTypeEqui,
    ::testing::Values(
        // "mini_retro" goes through the slug table to the words of "mini_retroescavadeira".
        StandardCase{"mini_retro", "mini_retroescavadeira"},
        // Without "_" the text itself, lower-cased, is searched.
        StandardCase{"Retrinha", "retroescavadeira"},
        StandardCase{"RETRO", "retroescavadeira"},
        // With "_" the table is matched exactly: a capital letter finds no row.
        StandardCase{"Mini_retro", ""},
        StandardCase{"tipo_desconhecido", ""},
        StandardCase{"rolo_pata", "rolo_compactador"},
        StandardCase{"rolo", "rolo_compactador"},
        // A key with capitals, blanks and an accented letter.
        StandardCase{"caminhao_basculante", "caminh_o_basculante"},
        StandardCase{"escavadeira", ""},
        StandardCase{"", ""}));

TEST(TypeNames, SlugAndDisplayName)
{
    // Each replaced character leaves exactly one "_", so "Caminhão Baú" gives "caminh_o_ba_" with
    // its length unchanged. Hyphens, digits and underscores stay. A slug cannot be turned back
    // into its label, because a blank, a slash and an accented letter all end as "_".
    EXPECT_EQ(typeSlug(QStringLiteral("Carregadeira de rodas")), QStringLiteral("carregadeira_de_rodas"));
    EXPECT_EQ(typeSlug(QStringLiteral("Caminhão Baú")), QStringLiteral("caminh_o_ba_"));
    EXPECT_EQ(typeSlug(QStringLiteral("mini-retro_2/x")), QStringLiteral("mini-retro_2_x"));
    // Underscores become blanks and only the first letter is raised; the capital inside
    // "Hidráulica" is kept as it came. An empty text stays empty.
    EXPECT_EQ(displayTypeName(QStringLiteral("rolo_compactador")), QStringLiteral("Rolo compactador"));
    EXPECT_EQ(displayTypeName(QStringLiteral("escavadeira Hidráulica")), QStringLiteral("Escavadeira Hidráulica"));
    EXPECT_EQ(displayTypeName(QString()), QString());
    // With no table entries nothing can match, so even a common synonym gives an empty slug.
    EXPECT_EQ(parseStandardTypeEqui({}, QStringLiteral("retro")), QString());
}

TEST(Duplicates, RepeatedValuesOnceInOrderOfFirstOccurrence)
{
    // "b" stands at positions 0, 2 and 5 and is still reported once.
    EXPECT_EQ(encontrarDuplicados(QStringList{"b", "a", "b", "c", "a", "b"}), (QStringList{"b", "a"}));
    EXPECT_EQ(encontrarDuplicados(QStringList{"a", "b", "c"}), QStringList());
    EXPECT_EQ(encontrarDuplicados(QStringList()), QStringList());
    EXPECT_EQ(encontrarDuplicados(QList<int>{3, 1, 3, 3, 2, 1}), (QList<int>{3, 1}));
    // Values compare strictly: 1, 1.0 and "1" are three different values.
    EXPECT_EQ(encontrarDuplicados(qv::ValueList{1, 1.0, QStringLiteral("1"), 1.0, 7, 7, 7}), (qv::ValueList{1.0, 7}));
}

// Without a timestamp the field is left out altogether, which is a different record from one that
// stores 0. The index test below uses both forms and expects them to be treated alike.
qv::RecordMap historyEntry(const char *fleetid, const char *typeEqui, const char *brand, const char *model,
                           std::optional<qint64> timestamp)
{
    qv::RecordMap r{{QStringLiteral("fleetid"), QString::fromUtf8(fleetid)},
                    {QStringLiteral("typeEqui"), QString::fromUtf8(typeEqui)},
                    {QStringLiteral("brand"), QString::fromUtf8(brand)},
                    {QStringLiteral("model"), QString::fromUtf8(model)}};
    if (timestamp)
        r.insert(QStringLiteral("timestamp"), qv::Value(qlonglong(*timestamp)));
    return r;
}

TEST(ModuleFleetIndexBuild, SeveralAssignmentsOfOneModuleInTime)
{
    // The module is the part of the key before the first hyphen, so "M3-x-y" belongs to "M3". M1
    // has two machines in turn, and EX-01 is used by both M1 and M3.
    const qv::RecordMap history{
        {QStringLiteral("M1-a"), historyEntry("EX-01", "escavadeira_hidraulica", "Caterpillar", "320", 1000)},
        {QStringLiteral("M2-a"), historyEntry("TR-09", "trator", "Valtra", "A950", 0)},
        {QStringLiteral("M1-b"), historyEntry("EX-02", "rolo_compactador", "Dynapac", "CA250PD", 5000)},
        {QStringLiteral("M3-x-y"), historyEntry("EX-01", "escavadeira_hidraulica", "Komatsu", "PC200-8", 3000)},
        {QStringLiteral("M4-a"), historyEntry("CB-4", "caminhao", "Volvo", "FH 460", std::nullopt)},
    };
    qv::Error error;
    const ModuleFleetIndex index = buildModuleFleetIndex(history, &error);
    ASSERT_TRUE(error.message.isEmpty());

    // The start time is the inner key, so the assignment at 5000 is added beside the one at 1000
    // instead of replacing it.
    const QMap<qint64, QString> m1{{1000, QStringLiteral("EX-01")}, {5000, QStringLiteral("EX-02")}};
    EXPECT_EQ(index.fleetByTime.value(QStringLiteral("M1")), m1);
    EXPECT_EQ(index.fleetByTime.value(QStringLiteral("M3")), (QMap<qint64, QString>{{3000, QStringLiteral("EX-01")}}));
    // Entries without a start time only feed the filter choices.
    EXPECT_FALSE(index.fleetByTime.contains(QStringLiteral("M2")));
    EXPECT_FALSE(index.fleetByTime.contains(QStringLiteral("M4")));
    EXPECT_FALSE(index.equipment.contains(QStringLiteral("M2")));
    EXPECT_EQ(index.fleetByTime.size(), 2);

    // The description is the last processed entry of the module.
    const qv::RecordMap expected{{QStringLiteral("typeEqui"), QStringLiteral("Rolo compactador")},
                                 {QStringLiteral("brand"), QStringLiteral("Dynapac")},
                                 {QStringLiteral("model"), QStringLiteral("CA250PD")}};
    EXPECT_EQ(index.equipment.value(QStringLiteral("M1")), expected);

    // Both lists follow the order of first appearance and include the entries without a start
    // time, hence TR-09 and CB-4. EX-01 comes from M1 and again from M3 but is listed once.
    EXPECT_EQ(index.fleetIds, (QStringList{"EX-01", "TR-09", "EX-02", "CB-4"}));
    EXPECT_EQ(index.typeNames, (QStringList{"Escavadeira hidraulica", "Trator", "Rolo compactador", "Caminhao"}));
}

// A number where the type text belongs is reported through the error pointer, and the fleet id of
// the faulty entry does not reach the index.
TEST(ModuleFleetIndexBuild, AnEntryWithoutTypeTextFails)
{
    qv::RecordMap broken = historyEntry("EX-01", "x", "b", "m", 10);
    broken.insert(QStringLiteral("typeEqui"), 12);
    qv::Error error;
    const ModuleFleetIndex index = buildModuleFleetIndex({{QStringLiteral("M1-a"), broken}}, &error);
    EXPECT_EQ(error.code, QStringLiteral("type-error"));
    EXPECT_TRUE(index.fleetIds.isEmpty());
}

// The shipped synonym, brand and model lists, read from the installed data folder.
class ShippedTypeAssets : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the synonym file is loaded a single time
    // and the tests only read the shared copy. The path is reset first so that the load does not
    // depend on what ran before.
    static void SetUpTestSuite()
    {
        AppHost::setAssetsPath(QString());
        s_synonyms = qvtest::await(loadEquipmentTypeSynonyms());
    }

    // Uses EXPECT_ because ASSERT_ returns without a value and cannot be used in a function that
    // returns one. A file that fails to open or parse is recorded as a failure and a default Value
    // goes on to the caller, which must check its shape before reading from it.
    static qv::Value readJson(const QString &relative)
    {
        QFile file(AppHost::assetPath(relative));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
        const auto parsed = qv::fromJson(file.readAll());
        EXPECT_TRUE(parsed.has_value()) << relative.toStdString();
        return parsed.value_or(qv::Value());
    }

    static EquipmentTypeSynonyms s_synonyms;
};

EquipmentTypeSynonyms ShippedTypeAssets::s_synonyms;

TEST_F(ShippedTypeAssets, AreReadFromTheInstalledDataFolder)
{
    // canonicalPath resolves links and ".." on both sides, so two spellings of one folder compare
    // equal. For a missing folder it returns an empty string, so the check for the JSON file below
    // is what proves the folder is there.
    const QString assets = QDir(AppHost::assetsPath()).canonicalPath();
    EXPECT_EQ(assets, QDir(qvtest::binDir() + QStringLiteral("/data/assets")).canonicalPath());
    EXPECT_TRUE(QFileInfo::exists(AppHost::assetPath(QStringLiteral("typeEquiData/typeEqui.json"))));
    EXPECT_EQ(s_synonyms.size(), 37);
}

TEST_F(ShippedTypeAssets, EveryTableKeyReachesItsStandardSlug)
{
    // Each key is looked up in two ways that must agree: with underscores it goes through the slug
    // table, with blanks it is searched among the synonyms.
    for (const auto &[key, standard] : equiTypeParseIcon().rows()) {
        EXPECT_EQ(parseStandardTypeEqui(s_synonyms, key), standard) << key.toStdString();
        // Written with blanks, as a user types it, the key finds the same type.
        QString words = key;
        words.replace(QLatin1Char('_'), QLatin1Char(' '));
        EXPECT_EQ(parseStandardTypeEqui(s_synonyms, words), standard) << words.toStdString();
    }
}

// parseStandardTypeEqui takes the first key listing a synonym and parseNormalizeTypeEqui the last,
// so they agree only while no synonym is listed twice in the whole file. Lower case is needed
// because the text is lower-cased before the search.
TEST_F(ShippedTypeAssets, SynonymsAreLowerCaseAndListedOnce)
{
    QSet<QString> seen;
    QSet<QString> slugs;
    for (const auto &entry : s_synonyms) {
        slugs.insert(typeSlug(entry.key));
        ASSERT_TRUE(entry.value.isList());
        for (const qv::Value &synonym : entry.value.toList()) {
            const QString text = synonym.toString();
            EXPECT_EQ(text, text.toLower());
            EXPECT_FALSE(seen.contains(text)) << text.toStdString();
            seen.insert(text);
        }
    }
    // Every type key names one of the standard icons.
    for (const auto &[key, standard] : equiTypeParseIcon().rows())
        EXPECT_TRUE(slugs.contains(standard)) << standard.toStdString();
    // As many slugs as synonym keys: two labels differing only in replaced characters would share
    // one slug, and with it one model file.
    EXPECT_EQ(slugs.size(), 37);
}

TEST_F(ShippedTypeAssets, BrandAndModelListsCoverEveryType)
{
    const qv::Value brands = readJson(QStringLiteral("typeEquiData/typeBrands.json"));
    ASSERT_TRUE(brands.isMap());
    EXPECT_EQ(brands.toMap().keys(), s_synonyms.keys());
    for (const auto &entry : s_synonyms) {
        const qv::ValueList typeBrands = brands[entry.key].toList();
        EXPECT_FALSE(typeBrands.isEmpty()) << entry.key.toStdString();
        // The model file is found by slug, so "Rolo compactador" needs rolo_compactador.json.
        // Renaming a type key can therefore require renaming its file.
        const qv::Value models =
            readJson(QStringLiteral("typeEquiData/models/") + typeSlug(entry.key) + QStringLiteral(".json"));
        ASSERT_TRUE(models[QStringLiteral("brands")].isMap()) << entry.key.toStdString();
        const qv::RecordMap &byBrand = models[QStringLiteral("brands")].toMap();
        EXPECT_FALSE(byBrand.isEmpty()) << entry.key.toStdString();
        // The check runs one way: a brand with models must be in the type's brand list, while a
        // listed brand without models passes.
        for (const auto &brand : byBrand) {
            EXPECT_TRUE(typeBrands.contains(qv::Value(brand.key))) << brand.key.toStdString();
            EXPECT_FALSE(brand.value.toList().isEmpty()) << brand.key.toStdString();
        }
    }
}

// The result is the key as the synonym file writes it, neither its slug nor the text entered. An
// unknown label completes with an empty string instead of an error.
TEST_F(ShippedTypeAssets, NormaliseALabelToItsTypeKey)
{
    EXPECT_EQ(qvtest::await(parseNormalizeTypeEqui(QStringLiteral("Escavadeira Hidráulica"))),
              QStringLiteral("Escavadeira hidraulica"));
    EXPECT_EQ(qvtest::await(parseNormalizeTypeEqui(QStringLiteral("RETRINHA"))), QStringLiteral("Retroescavadeira"));
    EXPECT_EQ(qvtest::await(parseNormalizeTypeEqui(QStringLiteral("Aeronave"))), QString());
}

// Gives each test a fresh folder to use as assets path. QTemporaryDir deletes it with the fixture
// object, so TearDown must put the default path back or later tests would look in a folder that is
// gone.
class OwnAssets : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { AppHost::setAssetsPath(QString()); }

    // The subfolder is made first, as QFile::open does not create directories. Closing the file
    // flushes the text before the path is switched and the file is read.
    void writeSynonyms(const QByteArray &text)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("typeEquiData"));
        QFile file(m_dir.filePath(QStringLiteral("typeEquiData/typeEqui.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        AppHost::setAssetsPath(m_dir.path());
    }

    QTemporaryDir m_dir;
};

TEST_F(OwnAssets, TheLastMemberListingALabelWins)
{
    writeSynonyms(R"({"Rolo compactador": ["rolo"], "Rolo liso": ["rolo", "liso"], "Outro": []})");
    EXPECT_EQ(qvtest::await(parseNormalizeTypeEqui(QStringLiteral("Rolo"))), QStringLiteral("Rolo liso"));
    // parseStandardTypeEqui takes the first one instead.
    const EquipmentTypeSynonyms synonyms = qvtest::await(loadEquipmentTypeSynonyms());
    EXPECT_EQ(parseStandardTypeEqui(synonyms, QStringLiteral("rolo")), QStringLiteral("rolo_compactador"));
}

TEST_F(OwnAssets, AMissingOrMalformedAssetFailsTheResult)
{
    // The order matters: the folder holds no synonym file until writeSynonyms runs, so this first
    // call meets the missing file. The text written afterwards lacks its closing bracket and
    // brace.
    AppHost::setAssetsPath(m_dir.path());
    EXPECT_EQ(qvtest::awaitError(parseNormalizeTypeEqui(QStringLiteral("rolo"))).code,
              QStringLiteral("asset-not-found"));
    writeSynonyms("{\"Rolo\": [\"rolo\"");
    EXPECT_EQ(qvtest::awaitError(parseNormalizeTypeEqui(QStringLiteral("rolo"))).code, QStringLiteral("format-error"));
}

} // namespace
