/*
 * Holds the constant tables and colour lists the application reads by key or by position. Each
 * accessor owns a function-local static that is built on the first call and then handed out by
 * const reference, so callers share one copy and no table depends on the start-up order of other
 * globals. The text tables pair a list of rows, which keeps the order written here, with a hash
 * used for lookups. Nothing is changed after construction, so a reference may be kept for as long
 * as the program runs normally.
 */
#include "globals.h"

// Sunday stands first in the rows although its key is 7, so walking rows() gives Sunday to
// Saturday while a lookup goes by number: value(7) is "sunday" and value(1) is "monday". A
// position in rows() is therefore not a weekday number: rows().at(1) is Monday, but rows().at(0)
// is day 7. The numbers 0 and 8 have no entry and give no value.
const ConstantTable<int> &customWeekRef()
{
    static const ConstantTable<int> table{
        {7, QStringLiteral("sunday")},
        {1, QStringLiteral("monday")},
        {2, QStringLiteral("tuesday")},
        {3, QStringLiteral("wednesday")},
        {4, QStringLiteral("thursday")},
        {5, QStringLiteral("friday")},
        {6, QStringLiteral("saturday")},
    };
    return table;
}

// Keys must match in case as well: "moduleWiFi" gives "WiFi", while "modulewifi" gives no value,
// so a caller has to decide what to show for an unknown link type. The keys are identifiers found
// in records and the second column is display text; changing a caption is local to this table,
// changing a key cuts off the records that carry it.
const ConstantTable<QString> &syncType()
{
    static const ConstantTable<QString> table{
        {QStringLiteral("moduleGPRS"), QStringLiteral("3G/4G")},
        {QStringLiteral("moduleWiFi"), QStringLiteral("WiFi")},
        {QStringLiteral("stationGPRS"), QStringLiteral("Mesh e 3G/4G")},
        {QStringLiteral("stationWiFi"), QStringLiteral("Mesh e WiFi")},
        {QStringLiteral("appData"), QStringLiteral("App")},
    };
    return table;
}

// Many spellings lead to one standard slug: "bobcat", "mini" and "mini_carregadeira" all give
// "mini_carregadeira". Most standard slugs also have a row that maps them to themselves, but
// "caminhao_cimento" occurs only as a result, so translating it a second time gives no value;
// translate a stored slug once. A new spelling needs a row of its own, since there is no partial
// matching. Keep keys unique: with a repeated key the hash would answer with the later row while
// rows() and size() still counted both.
const ConstantTable<QString> &equiTypeParseIcon()
{
    // Some rows look inconsistent but are what stored records rely on: "compactador_chapa" maps to
    // itself while "compactador_liso" maps to the roller, the sheep-foot rollers map to the plain
    // roller, and the off-road truck slug is spelled "caminhao_fora_de_destrada" throughout.
    static const ConstantTable<QString> table{
        {QStringLiteral("carregadeira_de_rodas"), QStringLiteral("carregadeira_de_rodas")},
        {QStringLiteral("carregadeira_de_roda"), QStringLiteral("carregadeira_de_rodas")},
        {QStringLiteral("carregadeira"), QStringLiteral("carregadeira_de_rodas")},
        {QStringLiteral("caminhao_articulado"), QStringLiteral("caminhao_articulado")},
        {QStringLiteral("caminhao_basculante"), QStringLiteral("caminhao_basculante")},
        {QStringLiteral("caminhao_cacamba"), QStringLiteral("caminhao_cacamba")},
        {QStringLiteral("caminhao_bau"), QStringLiteral("caminhao_bau")},
        {QStringLiteral("caminhao_carga"), QStringLiteral("caminhao_bau")},
        {QStringLiteral("caminhao_de_cimento"), QStringLiteral("caminhao_cimento")},
        {QStringLiteral("caminhao_de_concreto"), QStringLiteral("caminhao_cimento")},
        {QStringLiteral("caminhao_concreteiro"), QStringLiteral("caminhao_cimento")},
        {QStringLiteral("caminhao_betoneira"), QStringLiteral("caminhao_cimento")},
        {QStringLiteral("caminhao_fora_de_destrada"), QStringLiteral("caminhao_fora_de_destrada")},
        {QStringLiteral("caminhao_guincho"), QStringLiteral("caminhao_guincho")},
        {QStringLiteral("caminhao_reboque"), QStringLiteral("caminhao_guincho")},
        {QStringLiteral("caminhao_prancha"), QStringLiteral("caminhao_prancha")},
        {QStringLiteral("caminhao_tanque"), QStringLiteral("caminhao_tanque")},
        {QStringLiteral("caminhao_de_combustivel"), QStringLiteral("caminhao_tanque")},
        {QStringLiteral("caminhao_comboio"), QStringLiteral("caminhao_tanque")},
        {QStringLiteral("caminhao"), QStringLiteral("caminhao")},
        {QStringLiteral("caminhao_rodoviario"), QStringLiteral("caminhao")},
        {QStringLiteral("colheitadeira_de_graos"), QStringLiteral("colheitadeira_de_graos")},
        {QStringLiteral("colheitadeira"), QStringLiteral("colheitadeira_de_graos")},
        {QStringLiteral("colhedeira"), QStringLiteral("colheitadeira_de_graos")},
        {QStringLiteral("empilhadeira"), QStringLiteral("empilhadeira")},
        {QStringLiteral("escavadeira_hidraulica"), QStringLiteral("escavadeira_hidraulica")},
        {QStringLiteral("escavadeira"), QStringLiteral("escavadeira_hidraulica")},
        {QStringLiteral("guindaste_de_cabos"), QStringLiteral("guindaste_de_cabos")},
        {QStringLiteral("guindaste_telescopio"), QStringLiteral("guindaste_telescopio")},
        {QStringLiteral("guindaste"), QStringLiteral("guindaste")},
        {QStringLiteral("manipulador_telescopico"), QStringLiteral("manipulador_telescopico")},
        {QStringLiteral("tele_handler"), QStringLiteral("manipulador_telescopico")},
        {QStringLiteral("telehandler"), QStringLiteral("manipulador_telescopico")},
        {QStringLiteral("mini_carregadeira"), QStringLiteral("mini_carregadeira")},
        {QStringLiteral("mini"), QStringLiteral("mini_carregadeira")},
        {QStringLiteral("bobcat"), QStringLiteral("mini_carregadeira")},
        {QStringLiteral("mini_escavadeira"), QStringLiteral("mini_escavadeira")},
        {QStringLiteral("mini_retroescavadeira"), QStringLiteral("mini_retroescavadeira")},
        {QStringLiteral("mini_retro"), QStringLiteral("mini_retroescavadeira")},
        {QStringLiteral("motoniveladora"), QStringLiteral("motoniveladora")},
        {QStringLiteral("patrol"), QStringLiteral("motoniveladora")},
        {QStringLiteral("patrola"), QStringLiteral("motoniveladora")},
        {QStringLiteral("perfuratriz"), QStringLiteral("perfuratriz")},
        {QStringLiteral("plataforma_movel"), QStringLiteral("plataforma_movel")},
        {QStringLiteral("recicladora_de_asfalto"), QStringLiteral("recicladora_de_asfalto")},
        {QStringLiteral("retroescavadeira"), QStringLiteral("retroescavadeira")},
        {QStringLiteral("retro"), QStringLiteral("retroescavadeira")},
        {QStringLiteral("retrinha"), QStringLiteral("retroescavadeira")},
        {QStringLiteral("rolo_compactador_chapa"), QStringLiteral("rolo_compactador_chapa")},
        {QStringLiteral("rolo_chapa"), QStringLiteral("rolo_compactador_chapa")},
        {QStringLiteral("compactador_chapa"), QStringLiteral("compactador_chapa")},
        {QStringLiteral("rolo_compactador_liso"), QStringLiteral("rolo_compactador_liso")},
        {QStringLiteral("compactador_liso"), QStringLiteral("rolo_compactador_liso")},
        {QStringLiteral("rolo_liso"), QStringLiteral("rolo_compactador_liso")},
        {QStringLiteral("rolo_compactador_pata"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("rolo_pata"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("rolo_compactador"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("rolo_compactador_vibratorio"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("rolo"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("rolo_vibratorio"), QStringLiteral("rolo_compactador")},
        {QStringLiteral("siladeira"), QStringLiteral("siladeira")},
        {QStringLiteral("trator_agricola_sem_cabine"), QStringLiteral("trator_agricola_sem_cabine")},
        {QStringLiteral("trator_antigo"), QStringLiteral("trator_agricola_sem_cabine")},
        {QStringLiteral("trator_velho"), QStringLiteral("trator_agricola_sem_cabine")},
        {QStringLiteral("trator_agricola"), QStringLiteral("trator_agricola")},
        {QStringLiteral("trator"), QStringLiteral("trator_agricola")},
        {QStringLiteral("trator_cabinado"), QStringLiteral("trator_agricola")},
        {QStringLiteral("trator_de_esteiras"), QStringLiteral("trator_de_esteiras")},
        {QStringLiteral("trator_de_esteira"), QStringLiteral("trator_de_esteiras")},
        {QStringLiteral("veiculo_caminhonete"), QStringLiteral("veiculo_caminhonete")},
        {QStringLiteral("caminhonete"), QStringLiteral("veiculo_caminhonete")},
        {QStringLiteral("caminhoneta"), QStringLiteral("veiculo_caminhonete")},
        {QStringLiteral("veiculo_leve"), QStringLiteral("veiculo_leve")},
        {QStringLiteral("veiculo"), QStringLiteral("veiculo_leve")},
        {QStringLiteral("carro"), QStringLiteral("veiculo_leve")},
        {QStringLiteral("carro_pequeno"), QStringLiteral("veiculo_leve")},
        {QStringLiteral("veiculo_utilitario"), QStringLiteral("veiculo_utilitario")},
        {QStringLiteral("utilitario"), QStringLiteral("veiculo_utilitario")},
    };
    return table;
}

// Callers pick colours by position, so the order is part of the contract: insert nothing in the
// middle and append new colours at the end. Valid positions are 0 to 5. The values are written as
// 0xAARRGGBB; the leading FF makes each colour opaque, and 0xFF1D43FE reads as red 29, green 67,
// blue 254.
const QList<QColor> &themeQuorvaneColor()
{
    static const QList<QColor> colours{
        QColor::fromRgba(0xFF1D43FE), QColor::fromRgba(0xFF001DB8), QColor::fromRgba(0xFF010B40),
        QColor::fromRgba(0xFF50EEC3), QColor::fromRgba(0xFFF7F7F7), QColor::fromRgba(0xFFFFFFFF),
    };
    return colours;
}

// Position 0 repeats the first colour of themeQuorvaneColor() as a separate literal, so a change
// of the primary has to be made in both lists. The equal entries at 3 and 4 keep the list five
// long; dropping one would leave position 4 out of range. A search by colour finds position 3 for
// either of them.
const QList<QColor> &analogoQuorvaneColor0()
{
    static const QList<QColor> colours{
        QColor::fromRgba(0xFF1D43FE), QColor::fromRgba(0xFF3F1CFF), QColor::fromRgba(0xFF1C8AFF),
        QColor::fromRgba(0xFF1CD1FF), QColor::fromRgba(0xFF1CD1FF),
    };
    return colours;
}
