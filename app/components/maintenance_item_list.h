#pragma once

#include "functions/settingFunctions/fun_setting_adm_maintItem.h"

#include <qv/value.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

// The notice "Cadastro incompleto": the form's type has no components, so it takes no item.
void showIncompleteTypeNotice(QWidget *context);

// The maintenance items of a form (equipment form, preventive-model form) shown as revision groups,
// with the item dialog for new and edited items. The list never writes to storage: the owning form
// reads items() when it saves, and redraws on itemsChanged().
class MaintenanceItemList : public QWidget
{
    Q_OBJECT
public:
    // `typeText` is the form's current type ("<id>;<name>"), `componentLists` type id -> the
    // type's component list text. A read-only list shows no edit or remove buttons.
    MaintenanceItemList(const MaintenanceItemMap &items, const QString &typeText, const qv::RecordMap &componentLists,
                        bool isWide, bool readOnly = false, QWidget *parent = nullptr);

    const MaintenanceItemMap &items() const { return m_items; }
    const RevisionGroups &groups() const { return m_groups; }
    // The component labels of the current type, as the next dialog offers them.
    QStringList componentLabels() const;

    // The form picked another type.
    void setTypeText(const QString &typeText);
    void setComponentLists(const qv::RecordMap &componentLists);
    // An import replaced the whole item map.
    void replaceItems(const MaintenanceItemMap &items);

    // "Novo item" of the owning form: the notice "Cadastro incompleto" when the type has no
    // components, otherwise the item dialog; a saved item gets a new key and a full rebuild.
    void newItem();
    // The edit and remove buttons of an item tile.
    void editItem(const QString &tempID);
    void removeItem(const QString &tempID);

signals:
    void itemsChanged();

private:
    void redraw();
    QWidget *makeGroupTile(const RevisionGroup &group);
    QWidget *makeItemTile(const QString &tempID);
    void changed();

    MaintenanceItemMap m_items;
    RevisionGroups m_groups;
    QString m_typeText;
    qv::RecordMap m_componentLists;
    bool m_isWide;
    bool m_readOnly;
    // Groups the user opened stay open when the list is drawn again.
    QSet<qint64> m_expanded;
    QVBoxLayout *m_column = nullptr;
};
