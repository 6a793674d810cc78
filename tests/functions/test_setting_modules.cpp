// The telemetry-module registry's row formatter: dates in local time, the last link's name, raw
// texts, and the cells a record without them shows.

#include "functions/drovikaIoTFunctions/fun_setting_modules.h"

#include <qv/clock.h>

#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

constexpr qint64 kConfigured = 1714564800000; // 2024-05-01 12:00 UTC = 09:00 in São Paulo
constexpr qint64 kLastSeen = 1715335200000;   // 2024-05-10 10:00 UTC = 07:00 in São Paulo

struct CellCase
{
    const char *name;
    RecordMap record;
    // Column label as UTF-8 text, line breaks included; it must match the label in moduleColumns()
    // exactly, as the cell is looked up by it.
    const char *label;
    Value cell;
};

class ModuleCells : public ::testing::TestWithParam<CellCase>
{
protected:
    // Fixes the local zone, because the expected cells hold São Paulo times and would otherwise
    // depend on the machine running the tests.
    void SetUp() override { qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo")); }
    // The zone is set for the whole process, so it is put back before other tests run.
    void TearDown() override { qv::Clock::reset(); }
};

// Starts from a configured, active module and adds the given fields last, so a case can also
// replace one of the three base values.
RecordMap module(std::initializer_list<std::pair<QString, Value>> fields)
{
    RecordMap r{{"key", "M-0042"}, {"active", true}, {"timestamp", kConfigured}};
    for (const auto &[k, v] : fields)
        r.insert(k, v);
    return r;
}

} // namespace

TEST_P(ModuleCells, EachColumnShowsItsCell)
{
    const DisplayRow row = normalizeModules(GetParam().record, moduleColumns());
    EXPECT_EQ(row.value(QString::fromUtf8(GetParam().label)), GetParam().cell);
}

// A date cell is the raw milliseconds, ";" and the local time: 12:00 UTC gives
// "1714564800000;01/05/2024 09:00". A missing time gives an empty text, not the date of a zero
// timestamp. An unknown link is left empty instead of showing its raw code, and a stored 0 stays a
// number, so absence must not be tested by truthiness.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleCells,
    ::testing::Values(
        CellCase{"ModuleIsTheKey", module({}), "Módulo", Value("M-0042")},
        CellCase{"KeyColumnCarriesTheKey", module({}), "key", Value("M-0042")},
        CellCase{"ConfigurationInLocalTime", module({}), "Data de\nconfiguração",
                 Value("1714564800000;01/05/2024 09:00")},
        CellCase{"ConfigurationMissing", RecordMap{{"key", "M-1"}}, "Data de\nconfiguração", Value("")},
        CellCase{"LastCommunication", module({{"lastData", RecordMap{{"timestamp", kLastSeen}, {"syncType", "moduleGPRS"}}}}),
                 "Última\ncomunicação", Value("1715335200000;10/05/2024 07:00")},
        CellCase{"LastDataWithoutTime", module({{"lastData", RecordMap{{"syncType", "moduleWiFi"}}}}),
                 "Última\ncomunicação", Value("")},
        CellCase{"WiFiByName", module({{"lastData", RecordMap{{"syncType", "moduleWiFi"}}}}),
                 "Rede da última\ncomunicação", Value("WiFi")},
        CellCase{"MeshAnd4G", module({{"lastData", RecordMap{{"syncType", "stationGPRS"}}}}),
                 "Rede da última\ncomunicação", Value("Mesh e 3G/4G")},
        CellCase{"UnknownLinkIsEmpty", module({{"lastData", RecordMap{{"syncType", "lora"}}}}),
                 "Rede da última\ncomunicação", Value("")},
        CellCase{"NoLastDataNoTime", module({}), "Última\ncomunicação", Value("")},
        CellCase{"NoLastDataNoLink", module({}), "Rede da última\ncomunicação", Value("")},
        CellCase{"RawText", module({{"fleetid", "ESC-07"}}), "Identificação (N. Frota, série, TAG...)", Value("ESC-07")},
        CellCase{"AbsentTextIsEmpty", module({}), "ICCID", Value("")},
        CellCase{"ZeroStaysZero", module({{"firmVer", 0}}), "Versão do\nfirmware", Value(0)},
        CellCase{"TypeName", module({{"typeEqui", "Escavadeira"}}), "Tipo de\nequip.", Value("Escavadeira")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModuleColumns, InOrderWithTheTypeTooltipOnly)
{
    QStringList labels;
    QStringList tooltips;
    for (const auto &column : moduleColumns()) {
        labels << column.value["label"].toString();
        // Collects only the tooltips that have text, so the one-item list expected below also
        // proves that the other columns have none.
        if (!column.value["tooltip"].toString().isEmpty())
            tooltips << column.value["tooltip"].toString();
    }
    // The order is the order of the columns on screen. The last one, "key", repeats the module's
    // key under a fixed name, so a row can be identified without its "Módulo" label.
    EXPECT_EQ(labels, (QStringList{"Módulo", "Identificação (N. Frota, série, TAG...)", "Tipo de\nequip.", "Marca",
                                   "Modelo", "Data de\nconfiguração", "Última\ncomunicação",
                                   "Rede da última\ncomunicação", "ICCID", "IMEI", "IP",
                                   "Versão do\nfirmware", "key"}));
    EXPECT_EQ(tooltips, QStringList{"Tipo do equipamento."});
}

TEST(ModuleWrites, ANodeThatCannotBeNamedWritesNothing)
{
    const RecordMap entry{{"Tipo", "t1;Escavadeira"}, {"Identificação (N. Frota, série, TAG...)", "TR-01 A"}};
    // Already finished when the call returns, with no event loop run in between: the "/" in the
    // module's key is refused before any write is started.
    EXPECT_TRUE(settingAdmModuleEdit("b1", entry, "a/b").isFinished());
    EXPECT_TRUE(settingAdmModuleEdit("b1", entry, "a/b").hasError());
    // An empty customer is refused in the same way, as it would leave a path without the part that
    // names the customer.
    EXPECT_TRUE(settingAdmLockModule("", "M1").hasError());
}
