#pragma once

#include "components/custom_elements_ui_forms.h"
#include "components/text_controller.h"
#include "functions/settingFunctions/fun_setting_adm_equi.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QStringList>
#include <QWidget>

class CustomForm;
class MaintenanceItemList;
class QLabel;
class QVBoxLayout;
class SuggestionTextField;

// The equipment form's content: the type tile, identification, brand and model (with suggestions
// from the shipped asset lists of the type), year, and the maintenance items with "Importar" and
// "Novo item". It writes nothing; "Salvar" hands the entry to the dialog that holds it.
class EquipmentForm : public QWidget
{
    Q_OBJECT
public:
    // controllers: type, identification, brand, model, year (in the order of the form's fields 0 to 4).
    // An edited equipment (dataID not empty) keeps its identification: its key names its records.
    EquipmentForm(bool isWide, QString dataID, TextControllerList controllers, RegisterFormSpec spec,
                  qv::RecordMap componentMap, const MaintenanceItemMap &items, QWidget *parent = nullptr);

    MaintenanceItemList *itemList() const { return m_items; }
    CustomForm *field(int index) const;
    QString typeText() const;
    const QStringList &brandSuggestions() const { return m_brandSuggestions; }
    const QStringList &modelSuggestions() const { return m_modelSuggestions; }
    // Shown under the brand or model field for its current text.
    QStringList shownSuggestions(int fieldIndex) const;
    // Completes when the suggestion lists of the latest type or brand change are in place.
    qv::VoidFuture suggestionsLoaded() const { return m_loaded; }

    // The type tile: opens the picker "Filtrar Tipo de equip.".
    void openTypePicker();
    // What a pick in it does.
    void pickType(const QString &id, const QString &label);
    // A tap on a brand suggestion.
    void chooseBrandSuggestion(const QString &brand);
    // "Importar": the items of a preventive model replace the form's items.
    void importModel();
    // "Salvar": the entry when it is complete, else nothing (an identification without letters or
    // digits is told under its field).
    std::optional<EquipmentEntry> entryToSave();

signals:
    void saveRequested(const EquipmentEntry &entry);

private:
    void loadSuggestions(const QString &brand);
    void refreshTypeTile();
    void updateSuggestionLists();

    bool m_isWide;
    QString m_dataID;
    TextControllerList m_controllers;
    RegisterFormSpec m_spec;
    qv::RecordMap m_componentMap;
    QStringList m_brandSuggestions;
    QStringList m_modelSuggestions;
    qv::VoidFuture m_loaded = qv::VoidFuture::resolved({});
    quint64 m_generation = 0;

    QLabel *m_typeTitle = nullptr;
    QList<CustomForm *> m_fields;
    SuggestionTextField *m_brandField = nullptr;
    SuggestionTextField *m_modelField = nullptr;
    MaintenanceItemList *m_items = nullptr;
};

// Opens the equipment form as a modal dialog that an outside click does not close. Completes with
// the EquipmentEntry on "Salvar", with an empty map on "Voltar".
qv::Future<EquipmentEntry> showRegisterFormEquipament(QWidget *context, bool isWide, const QString &dataID,
                                                      const TextControllerList &controllers,
                                                      const RegisterFormSpec &spec, const qv::RecordMap &componentMap,
                                                      const MaintenanceItemMap &items);

// The chooser of the import: one tile per candidate (model header with its "itemList"), in order,
// each showing its revision groups when opened. Completes with the chosen candidate's items, or an
// empty map on "Voltar".
qv::Future<MaintenanceItemMap> showSelectPrevMaintModel(QWidget *context, bool isWide, const qv::RecordMap &candidates);
